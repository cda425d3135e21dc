/*
 * Answers the network quality queries with numbers taken from the script, using invoke() with a
 * default "value" of 0. Each method sets its output parameters before it builds the reply, so they
 * are written even when the script reports failure. A reply without "success" counts as success.
 */
#include "tests/app/core/FakeEngineNetworkQuality.h"

namespace velto::test {

using korvane::Value;

EngineReply FakeEngineNetworkQuality::getNetworkQuality(long& quality) {
  Value r = invoke("getNetworkQuality", Value::Dict{}, Value::Dict{{"value", 0}});
  quality = static_cast<long>(r["value"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineNetworkQuality::getNetworkBandwidth(long& bitsPerSecond) {
  Value r = invoke("getNetworkBandwidth", Value::Dict{}, Value::Dict{{"value", 0}});
  bitsPerSecond = static_cast<long>(r["value"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineNetworkQuality::testNetworkQuality(long& delaySeconds) {
  Value r = invoke("testNetworkQuality", Value::Dict{}, Value::Dict{{"value", 0}});
  delaySeconds = static_cast<long>(r["value"].toInt());
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}
EngineReply FakeEngineNetworkQuality::getPeerNetworkQuality(long& quality, bool& transportIsUdp) {
  Value r = invoke("getPeerNetworkQuality", Value::Dict{}, Value::Dict{{"value", 0}, {"udp", true}});
  quality = static_cast<long>(r["value"].toInt());
  // A scripted reply replaces the default one entirely, so the default for "udp" has to be applied
  // again here: a script answering only {"value", 3} yields quality 3 and UDP true.
  transportIsUdp = r.contains("udp") ? r["udp"].toBool() : true;
  return EngineReply{r.contains("success") ? r["success"].toBool() : true, qtext(r["error"])};
}

}  // namespace velto::test
