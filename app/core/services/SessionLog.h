#pragma once

#include <QLoggingCategory>

namespace velto {

// Log categories of the session model. The UI log takes Qt's messages, so
// these reach the application log like every other line.
Q_DECLARE_LOGGING_CATEGORY(lcSession)    // "velto.session": lifecycle, account data
Q_DECLARE_LOGGING_CATEGORY(lcUserData)   // "velto.session.userdata": files on disk
Q_DECLARE_LOGGING_CATEGORY(lcContacts)   // "velto.session.contacts": roster and display list
Q_DECLARE_LOGGING_CATEGORY(lcHistory)    // "velto.session.history": call and SMS lists

}  // namespace velto
