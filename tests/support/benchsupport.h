#pragma once

#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// What the benchmark programs share: the regression scripts they read and the
// statistics they print.
namespace varnhold::bench {

struct RegressionScript
{
    QString name; // file name, e.g. "select.sql"
    QByteArray text;
};

// The server's regression SQL files, by name; empty when the folder is not set.
inline std::vector<RegressionScript> regressionScripts()
{
    std::vector<RegressionScript> scripts;
    const QString dir = test::regressionSqlDir();
    if (dir.isEmpty())
        return scripts;
    const QStringList files = QDir(dir).entryList({ QStringLiteral("*.sql") }, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(QDir(dir).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            scripts.push_back({ name, file.readAll() });
    }
    return scripts;
}

// The main test server's connection string; empty, after saying so, when
// VARNHOLD_TEST_PG is not set (scripts/bench starts the servers).
inline QByteArray mainServer()
{
    const QByteArray conninfo = qgetenv("VARNHOLD_TEST_PG");
    if (conninfo.isEmpty())
        std::fprintf(stderr, "VARNHOLD_TEST_PG is not set\n");
    return conninfo;
}

// The same server as a connection profile; a null identifier when it is not set.
inline test::ServerProfile mainServerProfile()
{
    if (mainServer().isEmpty())
        return {};
    return test::serverProfile();
}

// The middle value; for an even count, the mean of the two middle ones.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value below which `fraction` of the values lie (nearest rank).
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::clamp(fraction, 0.0, 1.0) * double(values.size() - 1) + 0.5);
    return values[rank];
}

// Median milliseconds of `runs` calls; `checksum` keeps the work observable.
inline double medianMs(int runs, const std::function<qint64()> &once, qint64 *checksum)
{
    std::vector<double> times;
    times.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        *checksum += once();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(std::move(times));
}

} // namespace varnhold::bench
