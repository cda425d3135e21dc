/*
 * Defines the log categories under the names by which Qt's filter rules select them.
 */
#include "app/core/services/SessionLog.h"

namespace velto {

Q_LOGGING_CATEGORY(lcSession, "velto.session")
Q_LOGGING_CATEGORY(lcUserData, "velto.session.userdata")
Q_LOGGING_CATEGORY(lcContacts, "velto.session.contacts")
Q_LOGGING_CATEGORY(lcHistory, "velto.session.history")

}  // namespace velto
