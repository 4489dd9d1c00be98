/*
 * Sets up and drives a throwaway PostgreSQL server through its own command-line programs. The
 * constructor does the whole setup in order: find the programs, choose a port, run initdb, start
 * the server, create the role and the database. The first step that fails leaves its reason in the
 * error text and ends the setup, so a test checks ok() before using the cluster. Afterwards a test
 * can stop and start the server again on the same data and port to play an outage.
 */
#pragma once

// A private PostgreSQL cluster for one test: made by initdb in a temporary folder, listening on
// 127.0.0.1 at a free port with its unix socket in that folder, removed afterwards. Run as root
// (CI), the cluster's programs run as "nobody", since PostgreSQL refuses to run as root.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace fixture {

class PostgresCluster {
public:
    // The role and database the server uses; its password goes through TIDEWRACK_DB_PASSWORD.
    static inline const QString kRole = QStringLiteral("tidewrack");
    static inline const QString kDatabase = QStringLiteral("tidewrack");
    static inline const QString kPassword = QStringLiteral("db-Pw-7f3a9c");

    // The folder of initdb and pg_ctl; empty when the postgresql package is not installed.
    static QString binDir() {
        const QStringList versions =
            QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // Goes from the last name to the first: with 14 and 16 installed, 16 is tried first, and
        // 14 is taken when 16 has no executable initdb, as when only its client programs are
        // there.
        for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
            if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
                return bin;
        }
        return {};
    }

    PostgresCluster() {
        m_bin = binDir();
        if (m_bin.isEmpty()) {
            error = QStringLiteral("no initdb under /usr/lib/postgresql");
            return;
        }
        // QTemporaryDir makes a folder that only its owner may enter, so as root it must change
        // hands before initdb runs as nobody.
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || chown(QFile::encodeName(m_dir.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                error = QStringLiteral("cannot give the cluster's folder to nobody");
                return;
            }
        }
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        // The port must be free again before pg_ctl starts the server on it. The number is kept,
        // so settings() stays true across a stop and a start.
        probe.close();
        const QString pwfile = path(QStringLiteral("superuser-password"));
        QFile pw(pwfile);
        pw.open(QIODevice::WriteOnly);
        pw.write("superuser-Pw-2b8e\n");
        pw.close();
        if (geteuid() == 0)
            (void)chown(QFile::encodeName(pwfile).constData(), getpwnam("nobody")->pw_uid, getpwnam("nobody")->pw_gid);
        // Local trust lets psql() in through the unix socket without a password, while connections
        // over TCP must prove theirs with SCRAM.
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), QStringLiteral("postgres"),
                  QStringLiteral("--pwfile=") + pwfile, QStringLiteral("--auth-local=trust"),
                  QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--no-sync")}))
            return;
        if (!start())
            return;
        // What docs/server.md tells an operator to do: a role that owns the server's database.
        if (!psql(QStringLiteral("postgres"), QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(kRole, kPassword)) ||
            !psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(kDatabase, kRole)))
            return;
    }

    // Runs before m_dir is destroyed, so the server has been told to stop before its data folder
    // is removed.
    ~PostgresCluster() {
        if (m_started)
            stop();
    }

    // A failed run() at any time, also a later psql(), makes this false, and no later success
    // clears the error.
    bool ok() const { return error.isEmpty(); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QString dataDir() const { return path(QStringLiteral("data")); }

    bool start() {
        // -w makes pg_ctl return only once the server is ready, for at most 60 s, so psql() can
        // follow directly. Without fsync it is faster, and the data still survives stop(), which
        // ends the processes but not the system that holds their writes.
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), path(QStringLiteral("postgres.log")),
                  QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                  QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(port).arg(m_dir.path()),
                  QStringLiteral("start")}))
            return false;
        m_started = true;
        return true;
    }

    // At once, like a crash: connections break without a goodbye.
    bool stop() {
        // Cleared first, so the destructor does not stop the cluster a second time. After an
        // immediate stop the next start() replays the write-ahead log.
        m_started = false;
        return run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"),
                                              QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    }

    // Runs as the superuser. Several statements in one `sql` share a transaction, which CREATE
    // DATABASE refuses, so that needs a call of its own. -A and -t leave bare values: a count of
    // three rows arrives in `out` as "3".
    bool psql(const QString& database, const QString& sql, QString* out = nullptr) {
        return run(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                    QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), m_dir.path(),
                    QStringLiteral("-p"), QString::number(port), QStringLiteral("-U"), QStringLiteral("postgres"),
                    QStringLiteral("-d"), database, QStringLiteral("-c"), sql},
                   out);
    }

    // The [database] lines of a server.ini that uses this cluster.
    QString settings() const {
        // The password is not among these lines; whoever starts the server has to supply it
        // separately.
        return QStringLiteral("[database]\nDatabase=postgresql\nHost=127.0.0.1\nPort=%1\nName=%2\nUser=%3\n")
            .arg(port)
            .arg(kDatabase, kRole);
    }

    int port = 0;
    QString error;

private:
    bool run(const QString& program, const QStringList& args, QString* out = nullptr) {
        QProcess p;
        // The caller's working directory may be closed to nobody; this folder is not.
        p.setWorkingDirectory(m_dir.path());
        const QString exe = m_bin + QLatin1Char('/') + program;
        // setpriv replaces itself with the program, so the exit code checked below is the
        // program's own. Arguments go as a list without a shell, so quotes in SQL need no
        // escaping.
        if (geteuid() == 0)
            p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                           QStringLiteral("--clear-groups"), exe} + args);
        else
            p.start(exe, args);
        // Also true when the program could not be started, since there is then nothing to wait
        // for; the output in the error text is empty in that case.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error = QStringLiteral("%1 failed: %2 %3").arg(program, QString::fromLocal8Bit(p.readAllStandardError()),
                                                          QString::fromLocal8Bit(p.readAllStandardOutput()));
            return false;
        }
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return true;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    bool m_started = false;
};

}  // namespace fixture
