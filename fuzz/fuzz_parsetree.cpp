// The readers of libpg_query's parse tree over any SQL: the analysis walk of
// every statement, the semantic analysis and the completion engine over a
// small catalog. Every location they report lies inside the text, spans come
// sorted with positive lengths, and completion replaces a range around the
// caret. An input that begins with '{' is read as the tree itself, so that
// the walk also meets shapes the parser would not write.
#include "fuzzsupport.h"

#include "language/completion.h"
#include "language/parsetree.h"
#include "language/semanticanalysis.h"

#include <QJsonDocument>

using namespace varnhold::catalog;

namespace {

// Built on the first call and handed out by const reference afterwards, so each input meets the
// same catalog and a failure can be replayed from its bytes alone.
const Snapshot &catalog()
{
    static const Snapshot snapshot = [] {
        Snapshot s;
        s.serverVersion = 180000;
        s.searchPath = { QStringLiteral("pg_catalog"), QStringLiteral("public") };
        // The second schema has a space and capitals and is missing from searchPath, so its view v
        // exercises names that need both quotes and a qualifier.
        s.schemas = { QStringLiteral("public"), QStringLiteral("My Schema") };
        s.relations.push_back({ 16384,
                                QStringLiteral("public"),
                                QStringLiteral("t"),
                                'r',
                                { { QStringLiteral("a"), QStringLiteral("integer") },
                                  { QStringLiteral("b"), QStringLiteral("text") } } });
        s.relations.push_back({ 16390,
                                QStringLiteral("public"),
                                QStringLiteral("orders"),
                                'p',
                                { { QStringLiteral("id"), QStringLiteral("bigint") },
                                  { QStringLiteral("Customer"), QStringLiteral("text") } } });
        s.relations.push_back({ 16400,
                                QStringLiteral("My Schema"),
                                QStringLiteral("v"),
                                'v',
                                { { QStringLiteral("x"), QStringLiteral("numeric(10,2)") } } });
        s.functions.push_back({ QStringLiteral("public"), QStringLiteral("f"), QStringLiteral("x integer"),
                                QStringLiteral("integer"), 'f' });
        s.functions.push_back({ QStringLiteral("pg_catalog"), QStringLiteral("now"), QString(),
                                QStringLiteral("timestamp with time zone"), 'f' });
        s.types.push_back({ QStringLiteral("public"), QStringLiteral("mood") });
        return s;
    }();
    return snapshot;
}

// Holds every relation, column and call of the walk to the text's size in bytes; a location of -1
// passes as well.
void checkFacts(const TreeFacts &facts, qint64 size)
{
    const auto inside = [size](qint64 at) {
        // The qMax lets location 0 through on an empty text: size 0 admits -1 and 0, size 10
        // admits -1 to 9.
        return at >= -1 && at < qMax<qint64>(size, 1);
    };
    for (const auto &r : facts.relations)
        FUZZ_CHECK(inside(r.location), QStringLiteral("relation %1 at %2").arg(r.name).arg(r.location));
    for (const auto &c : facts.columns)
        FUZZ_CHECK(inside(c.location), QStringLiteral("column at %1").arg(c.location));
    for (const auto &c : facts.calls)
        FUZZ_CHECK(inside(c.location), QStringLiteral("call at %1").arg(c.location));
}

void checkSpans(const std::vector<SemanticSpan> &spans, qint64 size)
{
    // Holds the previous span's start, not its end, so overlapping spans pass and only a step
    // backwards fails: 3+4 then 5+2 is accepted, a following 4+1 is not. Starting from 0 also
    // rules out a negative first start.
    qint64 last = 0;
    for (const SemanticSpan &s : spans) {
        FUZZ_CHECK(s.start >= last && s.length > 0 && s.start + s.length <= size && s.kind <= SemanticSpan::BodyNumber,
                   QStringLiteral("span %1+%2 kind %3").arg(s.start).arg(s.length).arg(s.kind));
        // Only a Relation span may carry an oid or relkind; it may also leave both at 0.
        FUZZ_CHECK(s.kind == SemanticSpan::Relation || (s.oid == 0 && s.relkind == 0),
                   QStringLiteral("catalog data on a span of kind %1").arg(s.kind));
        last = s.start;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    // The locations in such a tree are whatever numbers the input holds, unrelated to any text, so
    // checkFacts is not applied; this branch only requires that the walk and targetNames return.
    if (input.startsWith('{')) {
        // Malformed JSON gives a null document whose object() is empty, so the calls below then
        // run on an empty tree.
        const QJsonDocument document = QJsonDocument::fromJson(input);
        TreeFacts facts;
        ParseTreeVisitor visitor;
        visitor.facts = &facts;
        visitor.visitFirstStatement(document.object());
        targetNames(document.object());
        return 0;
    }

    // Text that gives no tree skips only this block; the analysis and completion below still have
    // to cope with it.
    if (const std::optional<QJsonObject> tree = parseToJson(input)) {
        TreeFacts facts;
        ParseTreeVisitor visitor;
        visitor.facts = &facts;
        visitor.visitFirstStatement(*tree);
        checkFacts(facts, input.size());
    }

    checkSpans(analyze(input, &catalog(), 0, -1), input.size());
    // Without a catalog and with other bounds, 4 and 6 for 12 bytes; the spans are still measured
    // against the whole text.
    checkSpans(analyze(input, nullptr, input.size() / 3, input.size() / 2), input.size());

    // The caret at a few places; the completion engine is handed one
    // statement's text by the editor, any text will do here.
    for (const qint64 cursor : { input.size(), input.size() / 2, qint64(input.indexOf(' ')) }) {
        const Completion c = complete(input, cursor, catalog());
        // indexOf gives -1 when there is no space. complete receives that raw value, while the
        // check below compares with the caret clamped into the text, here 0.
        const qint64 at = qBound<qint64>(0, cursor, input.size());
        // Required even when nothing is offered, so the range can always be applied to the text.
        FUZZ_CHECK(c.replaceStart >= 0 && c.replaceStart <= c.replaceEnd && c.replaceEnd <= input.size(),
                   QStringLiteral("replace %1..%2 of %3").arg(c.replaceStart).arg(c.replaceEnd).arg(input.size()));
        // The range may lie away from the caret only when the context is None or there are no
        // items to insert.
        FUZZ_CHECK(
            c.context == CompletionContext::None || (c.replaceStart <= at && at <= c.replaceEnd) || c.items.empty(),
            QStringLiteral("replace %1..%2 away from the caret at %3").arg(c.replaceStart).arg(c.replaceEnd).arg(at));
        FUZZ_CHECK(c.items.size() <= 200, QString());
    }
    return 0;
}
