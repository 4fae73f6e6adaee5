// The probe's report formats: JUnit XML that a CI system can read whatever a host sent, TAP
// and JSON, one entry per case and each verdict in its place.
#include "cli/probe_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <QtTest>

using Cli::ProbeCase;
using Cli::ProbeVerdict;

namespace {

// One target shared by the JUnit and JSON tests. The JSON test checks that its first field comes
// back as "target".
const Cli::ProbeTarget kTarget{"127.0.0.1:2323", "demo", "demo", true};

// One case per verdict, in the order pass, fail, skip, warn, so the failure and skip counts are
// each 1. The failing case's detail holds characters that XML must escape or cannot carry.
std::vector<ProbeCase> someCases() {
    return {
        {"connect", ProbeVerdict::pass, "connected", "0.3 ms", 0.0003},
        // A host's reply with markup, a control character and a Latin-1 letter.
        {"service-unknown", ProbeVerdict::fail, "granted (SUCCESS <b>&\"x\"\x01 caf\xe9)", "", 0.01},
        {"keydelta-format", ProbeVerdict::skip, "no key given", "", 0},
        {"junk-request", ProbeVerdict::warn, "still open and silent after 7 s", "7.000 s", 7},
    };
}

} // namespace

class TstProbeReport : public QObject {
    Q_OBJECT

private slots:
    // Walks the start elements in document order. Each failure, skipped or system-out element is
    // credited to the last testcase seen, so it must appear after its own testcase.
    void junitIsWellFormedWithOneTestcasePerCase() {
        const std::string xml = Cli::probeJunit(kTarget, someCases(), 7.5);
        QXmlStreamReader r(QByteArray::fromStdString(xml));
        QStringList cases, failures, skipped, outs;
        QString suite, failureMessage;
        while (!r.atEnd()) {
            r.readNext();
            if (!r.isStartElement())
                continue;
            if (r.name() == QLatin1String("testsuite")) {
                suite = r.attributes().value("name").toString();
                QCOMPARE(r.attributes().value("tests").toString(), QStringLiteral("4"));
                QCOMPARE(r.attributes().value("failures").toString(), QStringLiteral("1"));
                QCOMPARE(r.attributes().value("skipped").toString(), QStringLiteral("1"));
            } else if (r.name() == QLatin1String("testcase")) {
                cases << r.attributes().value("name").toString();
            } else if (r.name() == QLatin1String("failure")) {
                failures << cases.last();
                failureMessage = r.attributes().value("message").toString();
            } else if (r.name() == QLatin1String("skipped")) {
                skipped << cases.last();
            } else if (r.name() == QLatin1String("system-out")) {
                outs << cases.last() + ": " + r.readElementText();
            }
        }
        QVERIFY2(!r.hasError(), qPrintable(r.errorString()));
        QCOMPARE(suite, QStringLiteral("quillon-probe"));
        QCOMPARE(cases, (QStringList{"connect", "service-unknown", "keydelta-format",
                                     "junk-request"}));
        QCOMPARE(failures, QStringList{"service-unknown"});
        // The reader unescapes the markup characters. The control byte comes back as '?', and the
        // Latin-1 byte comes back as the Unicode letter é.
        QCOMPARE(failureMessage, QStringLiteral("granted (SUCCESS <b>&\"x\"? caf\u00e9)"));
        QCOMPARE(skipped, QStringList{"keydelta-format"});
        // Only the warn case gets system-out, made of "WARN: ", its detail and its duration in
        // parentheses. The pass case's detail does not appear there.
        QCOMPARE(outs, QStringList{"junk-request: WARN: still open and silent after 7 s (7.000 s)"});
    }

    // TAP keeps the failing detail's bytes raw, unlike JUnit. A skip is "ok" with a SKIP
    // directive, a warn is "ok" with a WARN comment line, and an empty duration adds no
    // parentheses.
    void tapGivesEachVerdictItsForm() {
        const std::string tap = Cli::probeTap(someCases());
        QCOMPARE(QByteArray::fromStdString(tap),
                 QByteArray("TAP version 13\n1..4\n"
                            "ok 1 - connect\n# connected (0.3 ms)\n"
                            "not ok 2 - service-unknown\n# granted (SUCCESS <b>&\"x\"\x01 caf\xe9)\n"
                            "ok 3 - keydelta-format # SKIP no key given\n"
                            "ok 4 - junk-request\n# WARN: still open and silent after 7 s (7.000 s)\n"));
    }

    // The counts are read as four separate fields that must add up to the four cases. The second
    // case's verdict is spelled in capitals.
    void jsonCarriesEveryCaseAndTheCounts() {
        const std::string json = Cli::probeJson(kTarget, someCases(), 7.5);
        QJsonParseError e;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json), &e).object();
        QCOMPARE(e.error, QJsonParseError::NoError);
        QCOMPARE(o.value("target").toString(), QStringLiteral("127.0.0.1:2323"));
        QCOMPARE(o.value("cases").toArray().size(), 4);
        QCOMPARE(o.value("cases").toArray().at(1).toObject().value("verdict").toString(),
                 QStringLiteral("FAIL"));
        QCOMPARE(o.value("pass").toInt() + o.value("warn").toInt() + o.value("fail").toInt() +
                     o.value("skip").toInt(),
                 4);
    }
};

QTEST_GUILESS_MAIN(TstProbeReport)
#include "tst_probe_report.moc"
