#pragma once

#include "connections/browsermodel.h"
#include "connections/icons.h"
#include "connections/monitorreport.h"
#include "connections/objectkind.h"
#include "connections/session.h"
#include "pg/queryrunner.h"
#include "support/ports.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <libpq-fe.h>

#include <memory>

// The connection tree's tests, in several programs that CTest runs side by
// side: the model tester lists its way through the whole catalog in each tree,
// which makes one program of them all slow under the sanitizers.
namespace browsertest {

using varnhold::BrowserModel;
using varnhold::Session;
using varnhold::catalog::ObjectKind;
using varnhold::config::ConnectionProfile;
using varnhold::pg::QueryOutcome;
using namespace varnhold::test;
namespace catalog = varnhold::catalog;

const QString loadingText = QStringLiteral("Loading…");

// Polls while the event loop runs. The model tester keeps asking for rows as
// it meets them, so events may never run dry: each turn is kept short.
template<typename Predicate> bool waitFor(Predicate done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(timeout(ms)))
            return false;
        QTest::qWait(10);
    }
    return true;
}

// A model under the item model tester, with the session of its one profile.
struct Tree
{
    BrowserModel model;
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::QtTest };
    ConnectionProfile profile;
    std::unique_ptr<Session> session;

    // Listings sent and not answered yet, those the model tester asked for
    // as it met the rows among them: each shows a "Loading…" row meanwhile.
    int outstanding = 0;

    Tree()
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [this](const QModelIndex &parent, int first, int last) {
                             outstanding += loadingRows(parent, first, last);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, &model,
                         [this](const QModelIndex &parent, int first, int last) {
                             outstanding -= loadingRows(parent, first, last);
                         });
    }

    QModelIndex connection() const { return model.indexForConnection(profile.id); }

    // Until every listing is answered, those they lead the model tester to
    // ask for as well: later expansions then need no wait behind them.
    bool settle()
    {
        // The tester asks through queued calls, so one quiet look is not enough.
        int quiet = 0;
        return waitFor(
            [&] {
                quiet = outstanding == 0 ? quiet + 1 : 0;
                return quiet >= 2;
            },
            120000);
    }

    int loadingRows(const QModelIndex &parent, int first, int last) const
    {
        int count = 0;
        for (int row = first; row <= last; ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            count += index.data().toString() == loadingText && !index.data(BrowserModel::ErrorRole).toBool() ? 1 : 0;
        }
        return count;
    }

    // Shows the profile, attaches a session and waits until it is connected.
    bool connect(const ConnectionProfile &p, const QString &password)
    {
        profile = p;
        model.setProfiles({ profile });
        session = std::make_unique<Session>(profile, Session::Credentials { password, {} }, nullptr);
        model.setSession(profile.id, session.get());
        session->open();
        return waitFor([this] { return session->state() != Session::Connecting; })
            && session->state() == Session::Connected;
    }
};

inline QStringList texts(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(parent); ++row)
        list << model.index(row, 0, parent).data().toString();
    return list;
}

// "kind|name|detail" for object rows, the bare text for the others.
inline QStringList describe(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (qvariant_cast<BrowserModel::NodeType>(index.data(BrowserModel::NodeTypeRole)) != BrowserModel::Object) {
            list << index.data().toString();
            continue;
        }
        list << catalog::objectKindName(qvariant_cast<ObjectKind>(index.data(BrowserModel::ObjectKindRole)))
                + QLatin1Char('|') + index.data().toString() + QLatin1Char('|')
                + index.data(BrowserModel::DetailRole).toString();
    }
    return list;
}

inline QModelIndex childNamed(const QAbstractItemModel &model, const QModelIndex &parent, const QString &text)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (index.data().toString() == text)
            return index;
    }
    return {};
}

inline bool isLoaded(const QModelIndex &index)
{
    return index.data(BrowserModel::LoadedRole).toBool();
}

// Expands a row as a view does and waits until its children are there.
inline bool expand(BrowserModel &model, const QModelIndex &index)
{
    const QPersistentModelIndex row(index);
    if (model.canFetchMore(row))
        model.fetchMore(row);
    return waitFor([&] { return isLoaded(row); });
}

// Follows a path of row texts from the connection row, expanding on the way.
inline QModelIndex walk(BrowserModel &model, const QModelIndex &connection, const QStringList &path)
{
    QModelIndex index = connection;
    for (const QString &text : path) {
        if (index != connection && !expand(model, index))
            return {};
        index = childNamed(model, index, text);
        if (!index.isValid())
            return {};
    }
    return index;
}

// Sets *answered once every job queued on the runner before now is answered.
inline void mark(varnhold::pg::QueryRunner *runner, QObject *receiver, bool *answered)
{
    runner->run("SELECT 1", receiver, [answered](const QueryOutcome &) { *answered = true; });
}

// Waits until every job queued on the runner before now has been answered.
inline bool drain(varnhold::pg::QueryRunner *runner)
{
    if (!runner)
        return false;
    bool done = false;
    QObject receiver;
    mark(runner, &receiver, &done);
    return waitFor([&] { return done; });
}

// Holds an advisory lock in a connection of its own. A job blocked on it keeps
// every job queued behind it on the same runner unanswered until release, so
// a test can act while a listing is surely outstanding.
class Gate
{
public:
    explicit Gate(const QByteArray &conninfo)
        : m_conn(PQconnectdb(conninfo.constData()))
        , m_key(QByteArray::number(QRandomGenerator::global()->bounded(1000000000)))
    {
        m_held = exec("SELECT pg_advisory_lock(" + m_key + ")");
    }
    ~Gate()
    {
        release();
        PQfinish(m_conn);
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    bool isHeld() const { return m_held; }
    void block(varnhold::pg::QueryRunner *runner)
    {
        runner->run("SELECT pg_advisory_lock(" + m_key + "), pg_advisory_unlock(" + m_key + ")", &m_receiver,
                    [](const QueryOutcome &) {});
    }
    void release()
    {
        if (m_held)
            exec("SELECT pg_advisory_unlock(" + m_key + ")");
        m_held = false;
    }

private:
    bool exec(const QByteArray &sql)
    {
        PGresult *result = PQexec(m_conn, sql.constData());
        const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        return ok;
    }

    PGconn *m_conn;
    QByteArray m_key;
    bool m_held = false;
    QObject m_receiver;
};

// Waits for every job queued on the runner until now, the listings that the
// model's queued calls are about to send among them, while the gate holds back
// every later one: the model tester's crawl through the catalog, in which each
// answer leads to more folders, would otherwise go on meanwhile.
inline bool drainHolding(BrowserModel &model, varnhold::pg::QueryRunner *runner, Gate &gate)
{
    if (!runner || !gate.isHeld())
        return false;
    QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
    bool marked = false;
    QObject receiver;
    mark(runner, &receiver, &marked);
    gate.block(runner);
    return waitFor([&] { return marked; });
}

inline QImage iconImage(const QVariant &icon)
{
    return qvariant_cast<QIcon>(icon).pixmap(16).toImage();
}

inline QColor disabledText()
{
    return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
}

inline ConnectionProfile namedProfile(const QString &name)
{
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = name;
    return p;
}

// The database holding one object of every kind, made for each program.
class BrowserTest : public QObject
{
protected:
    std::unique_ptr<TestDatabase> m_db;
    ServerProfile m_target;

    void makeDatabase()
    {
        m_db = std::make_unique<TestDatabase>(Server::Main, readFixture(QStringLiteral("objectkinds.sql")));
        m_target = serverProfile(Server::Main, m_db->name());
    }

    ConnectionProfile fixtureProfile(bool allDatabases = false) const
    {
        ConnectionProfile p = m_target.profile;
        p.id = QUuid::createUuid();
        p.name = QStringLiteral("fixture");
        p.showAllDatabases = allDatabases;
        return p;
    }
};

} // namespace browsertest
