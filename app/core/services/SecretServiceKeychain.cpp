/*
 * Stores, reads and erases passwords through blocking libsecret calls. Each operation checks for a
 * session bus, starts a `Deadline`, opens its own service proxy and passes the deadline's
 * cancellable to the calls that follow, so one time limit covers them all. `find` and `erase` then
 * search by attributes and unlock what matched; `store` unlocks the default collection, creates
 * the item and removes duplicates. GLib errors become a `KeychainStatus` in `statusOf`, and small
 * owner types release GLib references on early returns as well.
 */
#include "app/core/services/SecretServiceKeychain.h"

// GLib names a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/core/services/CLogger.h"

namespace velto {

namespace {

// Built once and static, so the returned pointer stays valid for the whole process. The null name
// ends the attribute list. With SECRET_SCHEMA_NONE the schema's name is matched too, so changing
// it would hide the items already stored.
const SecretSchema* passwordSchema() {
  static const SecretSchema schema = {"org.velto.Velto5.Password",
                                      SECRET_SCHEMA_NONE,
                                      {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"domain", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"path", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"port", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"authtype", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Owners of GLib references.
template <typename T>
struct GObjectPtr {
  T* p = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* object) : p(object) {}
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  T* get() const { return p; }
};

// GLib requires the error to be null when a call starts. The operations return after a failed
// call, so one ErrorPtr can serve several calls in a row.
struct ErrorPtr {
  GError* e = nullptr;
  ~ErrorPtr() {
    if (e) g_error_free(e);
  }
};

struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  explicit Attributes(const KeychainItem& item) {
    // Every attribute is given, empty ones too, so a look-up matches them all.
    for (const auto& [name, value] : item.attributes()) {
      // The table owns its strings and frees them with g_free, hence the g_strdup: the UTF-8
      // temporaries die at the end of this statement.
      g_hash_table_insert(table, g_strdup(name.toUtf8().constData()), g_strdup(value.toUtf8().constData()));
    }
  }
  ~Attributes() { g_hash_table_unref(table); }
};

// Cancels the blocking calls of one operation when it takes longer than its time.
class Deadline {
 public:
  explicit Deadline(int timeoutMs)
      : mThread([this, timeoutMs] {
          std::unique_lock<std::mutex> lock(mMutex);
          // False only when the time ran out with mDone still unset; an early wake-up just waits
          // on. The blocked libsecret call then returns with G_IO_ERROR_CANCELLED, which
          // `statusOf` reports as unavailable.
          if (!mCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mDone; })) {
            g_cancellable_cancel(mCancellable.get());
          }
        }) {}
  ~Deadline() {
    {
      // Set under the lock, so the change cannot slip in between the thread's check of mDone and
      // its sleep, where the notify would be lost and the join would last until the timeout.
      std::lock_guard<std::mutex> lock(mMutex);
      mDone = true;
    }
    mCv.notify_one();
    mThread.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* cancellable() const { return mCancellable.get(); }

 private:
  GObjectPtr<GCancellable> mCancellable{g_cancellable_new()};
  std::mutex mMutex;
  std::condition_variable mCv;
  bool mDone = false;  // guarded by mMutex
  // Declared last: members are built in this order, and the thread uses the others as soon as it
  // starts.
  std::thread mThread;
};

// Looks at the error's domain before its code, since codes are unique only within one domain. A
// null error, from a call that failed without giving a reason, counts as failed.
KeychainStatus statusOf(const GError* error) {
  if (!error) return KeychainStatus::failed;
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED: return KeychainStatus::locked;
      case SECRET_ERROR_NO_SUCH_OBJECT: return KeychainStatus::notFound;
      default: return KeychainStatus::failed;
    }
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return KeychainStatus::unavailable;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED: return KeychainStatus::refused;
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_DISCONNECTED: return KeychainStatus::unavailable;
      default: break;
    }
    // The service's own errors travel as remote D-Bus errors.
    gchar* remote = g_dbus_error_get_remote_error(error);
    KeychainStatus status = KeychainStatus::failed;
    if (remote) {
      const std::string name(remote);
      if (name == "org.freedesktop.Secret.Error.IsLocked") status = KeychainStatus::locked;
      else if (name == "org.freedesktop.Secret.Error.NoSuchObject") status = KeychainStatus::notFound;
      else if (name == "org.freedesktop.DBus.Error.AccessDenied") status = KeychainStatus::refused;
      g_free(remote);
    }
    return status;
  }
  if (error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_DBUS_ERROR)) {
    return KeychainStatus::unavailable;
  }
  return KeychainStatus::failed;
}

KeychainStatus fail(const char* what, const GError* error) {
  const KeychainStatus status = statusOf(error);
  // The service's message names its fault, never a secret.
  CLogger::Log(QStringLiteral("Keychain: %1: %2 (%3)")
                   .arg(QString::fromUtf8(what), QString::fromUtf8(keychainStatusText(status)),
                        error ? QString::fromUtf8(error->message) : QString()));
  return status;
}

bool haveSessionBus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

// A proxy of this operation's own for the Secret Service (libsecret's shared
// one is left to others, who may disconnect it).
SecretService* openService(GCancellable* cancellable, GError** error) {
  // SECRET_SERVICE_OPEN_SESSION sets up the session for passing secrets during the open, so a
  // failure there shows up here rather than at the first read or store. The caller owns the
  // returned reference.
  return SECRET_SERVICE(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                 cancellable, error));
}

// The service could not be reached at all.
KeychainStatus unreachable(const GError* error) {
  CLogger::Log(QStringLiteral("Keychain: no Secret Service: %1").arg(error ? QString::fromUtf8(error->message) : QString()));
  return KeychainStatus::unavailable;
}

// Unlocks the objects through the service's prompt. ok when all of them are
// unlocked, refused when the user dismissed the prompt, locked when prompting
// is off.
KeychainStatus unlock(SecretService* service, GList* objects, bool prompt, GCancellable* cancellable) {
  if (!prompt) return KeychainStatus::locked;
  ErrorPtr error;
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, cancellable, &unlocked, &error.e);
  g_list_free_full(unlocked, g_object_unref);
  if (error.e) return fail("unlock", error.e);
  // A count short of the request means something stayed locked: 3 objects with 2 unlocked gives
  // refused.
  return count == static_cast<gint>(g_list_length(objects)) ? KeychainStatus::ok : KeychainStatus::refused;
}

// The items that match, locked ones included, without their secrets.
KeychainStatus search(SecretService* service, const KeychainItem& item, GCancellable* cancellable, ItemList& out) {
  Attributes attributes(item);
  ErrorPtr error;
  // SECRET_SEARCH_ALL asks for every match; without it libsecret returns one at most, and `store`
  // and `erase` would miss duplicates. No unlock flag is given, so prompting stays with
  // `unlockItems`.
  out.list = secret_service_search_sync(service, passwordSchema(), attributes.table, SECRET_SEARCH_ALL, cancellable,
                                        &error.e);
  if (error.e) return fail("search", error.e);
  // An empty result is a null list without an error, so ok promises the caller at least one item.
  return out.list ? KeychainStatus::ok : KeychainStatus::notFound;
}

// Makes sure every item in the list is unlocked.
KeychainStatus unlockItems(SecretService* service, GList* items, bool prompt, GCancellable* cancellable) {
  GList* locked = nullptr;
  for (GList* l = items; l; l = l->next) {
    // Borrows the items: no reference is added, so g_list_free below drops just the nodes and the
    // caller's list keeps the items.
    if (secret_item_get_locked(SECRET_ITEM(l->data))) locked = g_list_append(locked, l->data);
  }
  KeychainStatus status = KeychainStatus::ok;
  // With nothing locked the answer is ok even when prompting is off.
  if (locked) status = unlock(service, locked, prompt, cancellable);
  g_list_free(locked);
  return status;
}

}  // namespace

// Opens a service and drops it again without searching or unlocking, so a locked keychain still
// counts as available.
bool SecretServiceKeychain::isAvailable(int timeoutMs) {
  if (!haveSessionBus()) return false;
  Deadline deadline(timeoutMs);
  ErrorPtr error;
  GObjectPtr<SecretService> service(openService(deadline.cancellable(), &error.e));
  return service.get() && !error.e;
}

KeychainStatus SecretServiceKeychain::store(const KeychainItem& item, const QString& password) {
  if (!haveSessionBus()) return KeychainStatus::unavailable;
  // One budget for the whole store, time at the prompt included: with 25000 ms, 20 s spent there
  // leaves about 5 s for the rest.
  Deadline deadline(mOptions.timeoutMs);
  ErrorPtr error;
  GObjectPtr<SecretService> service(openService(deadline.cancellable(), &error.e));
  if (!service.get()) return unreachable(error.e);

  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error.e));
  // Null without an error means that no default collection exists.
  if (!collection.get()) return error.e ? fail("default keychain", error.e) : KeychainStatus::unavailable;
  if (secret_collection_get_locked(collection.get())) {
    GList* objects = g_list_append(nullptr, collection.get());
    const KeychainStatus status = unlock(service.get(), objects, mOptions.unlockPrompt, deadline.cancellable());
    g_list_free(objects);
    if (status != KeychainStatus::ok) return status;
  }

  // The new secret first; the service replaces the old item only once it is stored.
  const QByteArray bytes = password.toUtf8();
  SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
  Attributes attributes(item);
  GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), passwordSchema(), attributes.table,
                                                         item.label().toUtf8().constData(), value,
                                                         SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(),
                                                         &error.e));
  secret_value_unref(value);
  if (!created.get()) return fail("store", error.e);

  // Then any other item with the same attributes (left by another program) goes.
  ItemList others;
  // The password is already stored by now, so a failed search is passed over and a failed delete
  // is only logged; neither changes the result.
  if (search(service.get(), item, deadline.cancellable(), others) == KeychainStatus::ok) {
    const char* createdPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(created.get()));
    for (GList* l = others.list; l; l = l->next) {
      SecretItem* other = SECRET_ITEM(l->data);
      // The search also finds the item just created. Its object path tells it apart; without this
      // check it would be deleted with the rest.
      if (g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(other)), createdPath) == 0) continue;
      // A fresh error for each item, because the loop goes on after a failure.
      ErrorPtr deleteError;
      if (!secret_item_delete_sync(other, deadline.cancellable(), &deleteError.e)) fail("remove a duplicate", deleteError.e);
    }
  }
  return KeychainStatus::ok;
}

KeychainRead SecretServiceKeychain::find(const KeychainItem& item) {
  if (!haveSessionBus()) return {KeychainStatus::unavailable, {}};
  Deadline deadline(mOptions.timeoutMs);
  ErrorPtr error;
  GObjectPtr<SecretService> service(openService(deadline.cancellable(), &error.e));
  if (!service.get()) return {unreachable(error.e), {}};
  ItemList items;
  KeychainStatus status = search(service.get(), item, deadline.cancellable(), items);
  if (status != KeychainStatus::ok) return {status, {}};
  status = unlockItems(service.get(), items.list, mOptions.unlockPrompt, deadline.cancellable());
  if (status != KeychainStatus::ok) return {status, {}};

  // `search` returned ok, so there is a first item; when several match, the first in the list is
  // read.
  SecretItem* found = SECRET_ITEM(items.list->data);
  // The search did not load secrets, so this one is fetched here, after the unlock it depends on.
  if (!secret_item_load_secret_sync(found, deadline.cancellable(), &error.e)) return {fail("read", error.e), {}};
  SecretValue* value = secret_item_get_secret(found);
  if (!value) return {KeychainStatus::failed, {}};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Converted by length and copied into the QString before the value that owns the bytes is
  // released.
  KeychainRead read{KeychainStatus::ok, QString::fromUtf8(bytes, static_cast<qsizetype>(length))};
  secret_value_unref(value);
  return read;
}

KeychainStatus SecretServiceKeychain::erase(const KeychainItem& item) {
  if (!haveSessionBus()) return KeychainStatus::unavailable;
  Deadline deadline(mOptions.timeoutMs);
  ErrorPtr error;
  GObjectPtr<SecretService> service(openService(deadline.cancellable(), &error.e));
  if (!service.get()) return unreachable(error.e);
  ItemList items;
  KeychainStatus status = search(service.get(), item, deadline.cancellable(), items);
  if (status != KeychainStatus::ok) return status;
  status = unlockItems(service.get(), items.list, mOptions.unlockPrompt, deadline.cancellable());
  if (status != KeychainStatus::ok) return status;
  for (GList* l = items.list; l; l = l->next) {
    // Stops at the first failure; items deleted before it stay deleted.
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), deadline.cancellable(), &error.e)) return fail("remove", error.e);
  }
  return KeychainStatus::ok;
}

}  // namespace velto
