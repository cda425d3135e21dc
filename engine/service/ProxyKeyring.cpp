/*
 * Searches the desktop keyring for a proxy's account with blocking libsecret calls that share one
 * GCancellable. A Deadline runs beside them and cancels that object when the time is up, which
 * makes a waiting call return with an error. takeItem then checks the found items in turn until
 * one yields credentials. The GLib objects obtained on the way are released before the result is
 * returned.
 */
#include "engine/service/ProxyKeyring.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"

namespace korvane {

namespace {

// Cancels a blocking libsecret call that takes longer than its time.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, int timeoutMs)
      : mThread([this, cancellable, timeoutMs] {
          std::unique_lock<std::mutex> lock(mMutex);
          // The predicate covers spurious wake-ups and a destructor that ran before the wait
          // began; the cancel happens only if the time passed with mDone still false.
          if (!mCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mDone; })) {
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDone = true;
    }
    mCv.notify_one();
    // The join ensures that the thread no longer touches the cancellable once the scope is left,
    // as the caller drops its reference soon after.
    mThread.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  bool mDone = false;  // guarded by mMutex
  // Must stay the last member: members are built in this order, and the thread uses the mutex, the
  // condition and the flag as soon as it starts.
  std::thread mThread;
};

std::optional<ProxyCredentials> takeItem(SecretItem* item) {
  GHashTable* attributes = secret_item_get_attributes(item);
  const char* user = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "user")) : nullptr;
  const char* protocol =
      attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "protocol")) : nullptr;
  std::optional<ProxyCredentials> out;
  if (user && *user && (!protocol || !*protocol || std::strcmp(protocol, "http") == 0)) {
    SecretValue* value = secret_item_get_secret(item);
    if (value) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Both strings are copied here because user points into the attribute table and bytes into
      // the secret value, and both are released below. The explicit length keeps zero bytes within
      // a secret.
      if (bytes) out = ProxyCredentials{user, std::string(bytes, length)};
      secret_value_unref(value);
    }
  }
  if (attributes) g_hash_table_unref(attributes);
  return out;
}

}  // namespace

std::optional<ProxyCredentials> lookupKeyringProxyCredentials(const std::string& host, uint16_t port,
                                                              int timeoutMs) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus || host.empty()) return std::nullopt;

  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  std::optional<ProxyCredentials> found;
  {
    Deadline deadline(cancellable, timeoutMs);
    // Started for this look-up only; no service is kept between look-ups.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (service) {
      // Made without destroy functions, so the table only borrows its strings: host and portText
      // must outlive it.
      GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
      const std::string portText = std::to_string(port);
      g_hash_table_insert(attributes, const_cast<char*>("server"), const_cast<char*>(host.c_str()));
      g_hash_table_insert(attributes, const_cast<char*>("port"), const_cast<char*>(portText.c_str()));
      // error can be reused here because it is still null whenever the first call returned a
      // service; GLib requires that.
      GList* items = secret_service_search_sync(
          service, secret_get_schema(SECRET_SCHEMA_TYPE_COMPAT_NETWORK), attributes,
          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
          cancellable, &error);
      for (GList* l = items; l && !found; l = l->next) found = takeItem(SECRET_ITEM(l->data));
      g_list_free_full(items, g_object_unref);
      g_hash_table_unref(attributes);
      g_object_unref(service);
    }
  }
  if (error) {
    // The message names the service's fault, never a secret.
    DebugLog(<< "no proxy credentials from the keyring: " << error->message);
    g_error_free(error);
  }
  g_object_unref(cancellable);
  secret_service_disconnect();
  return found;
}

}  // namespace korvane
