#pragma once

#include "platform/Result.h"
#include "server/AccountStore.h"
#include "server/Clock.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// What the stores over the one database connection share: the clock their rows are written with
// and their statements.
namespace server::store {

inline qint64 now() {
    return clock::nowS();
}

// One prepared statement with its values bound in order. While the connection is lost it fails
// at once, so that no request waits for a database that is not there.
class Query {
public:
    Query(AccountStore& store, const char* sql)
        : m_store(store), m_query(QSqlDatabase::database(store.m_connection, false)) {
        if (m_store.available())
            m_prepared = m_query.prepare(QLatin1String(sql));
    }
    Query& bind(const QVariant& value) {
        // A null text would go in as NULL, which the NOT NULL columns refuse; empty is meant.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            m_query.addBindValue(QStringLiteral(""));
        else
            m_query.addBindValue(value);
        return *this;
    }
    platform::Status exec() {
        if (!m_store.available())
            return platform::fail(QStringLiteral("database: unavailable"));
        if (!m_prepared || !m_query.exec()) {
            const QString why = m_query.lastError().text();
            m_store.statementFailed();
            return platform::fail(QStringLiteral("database: ") + why);
        }
        return {};
    }
    QSqlQuery& q() { return m_query; }

private:
    AccountStore& m_store;
    QSqlQuery m_query;
    bool m_prepared = false;
};

}  // namespace server::store
