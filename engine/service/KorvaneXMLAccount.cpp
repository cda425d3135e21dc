#include "engine/service/KorvaneXMLAccount.h"

#include <sstream>

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"

namespace korvane {
namespace {
constexpr int32_t kNoBalanceRecord = 22;
}

std::unique_ptr<KorvaneXML::Balance> KorvaneXML::ParseBalance(const std::string& text) {
  auto result = std::make_unique<Balance>();
  try {
    std::unique_ptr<Tree> root = ParseGeneric(text);
    Tree* data = FindXMLChild(root.get(), "data");
    result->SetResponse(FindXMLChild(data, "response"));
    if (result->error_code == kNoBalanceRecord) {
      // No balance record yet: a zero balance, not a failure.
      result->error_code = 0;
      result->error_text = "0";
      result->result_code = "1";
      result->balance_string = "0.00";
      result->balance = 0.0f;
      return result;
    }
    for (const auto& child : FindXMLChild(data, "balance")->children) {
      if (child->name == "pin") {
        result->pin = child->text;
      } else if (child->name == "result_code") {
        result->result_code = child->text;
      } else if (child->name == "balance") {
        result->balance_string = child->text;
        result->balance = str2float(child->text);
      }
    }
  } catch (const Exception& e) {
    result->SetException(e);
  }
  return result;
}

std::unique_ptr<KorvaneXML::UserStatistics> KorvaneXML::ParseUserStatistics(const std::string& text) {
  auto result = std::make_unique<UserStatistics>();
  try {
    std::unique_ptr<Tree> root = ParseGeneric(text);
    Tree* statistics = FindXMLChild(FindXMLChild(root.get(), "data"), "statistics");
    result->SetResponse(statistics);
    if (result->error_code == 0) {
      for (Tree* child : FindXMLChildren(statistics, "isActive")) result->active = child->text == "1";
    }
  } catch (const Exception& e) {
    result->SetException(e);
  }
  return result;
}

std::string KorvaneXML::Balance::freeze() const {
  return xmltag("xml", xmltag("data", xmltag("balance", xmltagq("balance", balance_string) +
                                                         xmltagq("result_code", result_code) + xmltagq("pin", pin)) +
                                          xmltag("response", xmltagq("msg", message) + xmltagq("err", error_text))));
}

void KorvaneXML::Balance::print_err() const {
  std::ostringstream out;
  out << this;
  ErrLog(<< out.str());
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Balance* b) {
  if (!b) return out << "NULL\n";
  out << static_cast<const KorvaneXML::Response*>(b);
  return out << "Balance:\n"
             << "  pin=" << b->pin << "\n"
             << "  result_code=" << b->result_code << "\n"
             << "  balance=" << b->balance << "\n"
             << "  balance_string=" << b->balance_string << "\n";
}

}  // namespace korvane
