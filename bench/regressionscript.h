#pragma once

#include "support/benchsupport.h"

#include <QByteArray>
#include <QList>

// The long script the editor benchmarks type into: lines of the server's
// regression SQL, in file order, repeated as needed, with a function whose
// body holds `bodyLines` of them in the middle.
namespace varnhold::bench {

struct LongScript
{
    QByteArray text;
    long bodyLine = 0; // the first line inside the dollar body
};

// Empty when the regression SQL folder is not set.
inline LongScript makeLongScript(int scriptLines, int bodyLines)
{
    QList<QByteArray> source;
    for (const RegressionScript &file : regressionScripts()) {
        if (file.text.contains("$bench$"))
            continue;
        for (const QByteArray &line : file.text.split('\n'))
            source.append(line);
    }
    LongScript script;
    if (source.isEmpty())
        return script;
    qsizetype next = 0;
    const auto take = [&] {
        const QByteArray &line = source.at(next);
        next = (next + 1) % source.size();
        return line;
    };
    int lines = 0;
    // The last statement of the first half is closed, so the body starts a
    // statement of its own.
    for (; lines < (scriptLines - bodyLines) / 2; ++lines)
        script.text += take() + '\n';
    script.text += ";\ncreate function bench_body() returns void as $bench$\n";
    script.bodyLine = lines + 2;
    for (int i = 0; i < bodyLines; ++i, ++lines)
        script.text += take() + '\n';
    script.text += "$bench$ language sql;\n";
    for (lines += 3; lines < scriptLines; ++lines)
        script.text += take() + '\n';
    return script;
}

} // namespace varnhold::bench
