#pragma once

#include <string>
#include <vector>

#include "engine/xmpp/StanzaHandlers.h"

namespace korvane {

class ClientBase;

// The replies of service discovery that reach the client (it implements
// them); the responder never calls them. Each does nothing by default.
class DiscoHandler {
 public:
  virtual ~DiscoHandler() = default;
  virtual void handleDiscoInfoResult(const std::string& id, const ikspak* packet) { (void)id, (void)packet; }
  virtual void handleDiscoItemsResult(const std::string& id, const ikspak* packet) { (void)id, (void)packet; }
  virtual void handleDiscoError(const std::string& id, const std::string& error) { (void)id, (void)error; }
  virtual void handleDiscoSet(const std::string& id, const ikspak* packet) { (void)id, (void)packet; }
};

// Answers what other entities ask the client about itself: discovery
// information (one identity and the features), discovery items (none) and the
// software version. Only gets are answered. One per client, made right after
// it and configured before it connects; registered with the client for the
// three namespaces from construction to destruction (the client must outlive
// it). handleIq runs on the reader thread and reads the texts without a lock:
// they are written only before the client connects.
class Disco : public IqHandler {
 public:
  explicit Disco(ClientBase* parent);
  ~Disco() override;
  Disco(const Disco&) = delete;
  Disco& operator=(const Disco&) = delete;

  void setVersion(const std::string& name, const std::string& version);
  void setIdentity(const std::string& category, const std::string& type);
  void addFeature(const std::string& feature);
  const std::vector<std::string>& features() const { return mFeatures; }

  void handleIq(const char* tag, const char* xmlns, ikspak* packet) override;
  void handleIqID(const char* id, ikspak* packet, int context) override;

 private:
  iks* makeResult(ikspak* packet, const char* xmlns) const;

  ClientBase* mParent;
  std::vector<std::string> mFeatures;
  std::string mVersionName;
  std::string mVersionVersion;
  std::string mIdentityCategory;
  std::string mIdentityType;
};

}  // namespace korvane
