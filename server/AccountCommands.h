#pragma once

#include "server/Connection.h"
#include "server/LoginService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <span>

namespace server {

class AccountCommands;
class BuildFileIndex;
class Connections;
class DatabaseWatch;
class LiveSessions;
class Metrics;
class ServerLog;
struct ServerSettings;

// How a command is paced. Instant ones are answered before the next command is read. A password
// check runs on the hash threads, through the failed-login pause; a file scan on the scan threads.
// While either runs for a connection, its further commands wait, up to MaxQueuedCommands. A
// command's time is observed when it is answered; a file list's is its scan's own.
enum class RateClass { Instant, PasswordCheck, FileScan };

// One command of the launcher's, as the server takes it.
struct Command {
    const char* name;
    void (AccountCommands::*handler)(Connection&, const QStringList& fields);
    // Without a login it gets no reply at all, only a line in the log.
    bool needsLogin;
    RateClass rate;
    const char* logName;  // how the log names it
};

// The commands a launcher sends once connected: the build list, the login and its re-logins (a
// session taken over from another instance among them), pings, file lists and the game's session
// handshakes. Anything else closes the connection.
class AccountCommands final {
public:
    AccountCommands(const ServerSettings& settings,
                    Connections& connections,
                    LiveSessions& sessions,
                    LoginService& logins,
                    DatabaseWatch& database,
                    const std::map<QString, BuildFileIndex*>& indexes,
                    ServerLog& log);

    // Every command there is; what the dispatcher and the operator's documentation both go by.
    static std::span<const Command> table();
    static const Command* find(const QString& name);

    void setMetrics(Metrics* metrics) { m_metrics = metrics; }

    // A command read from a connection: run now, or queued behind a check or a scan of its own.
    void read(TSocketHandle handle, const QByteArray& value, const QByteArray& value2);

private:
    void dispatch(Connection& c, const QString& text);
    // Runs the commands that waited behind a login check or a file scan, until one makes it wait again.
    void resume(TSocketHandle handle);
    void send(Connection& c, const QString& text, int algtype = -1);
    void observe(const QString& command, qint64 tookNs);
    LoginService::Attempt beginCheck(Connection& c, const QStringList& fields);

    void version(Connection& c, const QStringList& fields);
    void serverList(Connection& c, const QStringList& fields);
    void auth(Connection& c, const QStringList& fields);
    void relogin(Connection& c, const QStringList& fields);
    void adopt(Connection& c, const QStringList& fields);
    void ping(Connection& c, const QStringList& fields);
    void fileList(Connection& c, const QStringList& fields);
    void relay(Connection& c, const QStringList& fields);

    const ServerSettings& m_settings;
    Connections& m_connections;
    LiveSessions& m_sessions;
    LoginService& m_logins;
    DatabaseWatch& m_database;
    const std::map<QString, BuildFileIndex*>& m_indexes;
    ServerLog& m_log;
    Metrics* m_metrics = nullptr;
};

}  // namespace server
