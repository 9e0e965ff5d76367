#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace varnhold::catalog {

// One server monitoring report of the connection tree; its SQL depends on the
// server version because the statistics views changed between releases.
struct MonitorReport
{
    int group = 0; // 0 "DBA Tools", 1 "System Info"
    QString id;
    QString title;
    QString description;
    // Takes PQserverVersion's number, or 0 when no connection is known.
    QByteArray (*sql)(int serverVersion) = nullptr;
    // The extension whose views the report reads; empty for the server's own.
    QString extension;
};

// The eighteen reports, always the same vector; callers keep a report's index.
const std::vector<MonitorReport> &monitorReports();

} // namespace varnhold::catalog
