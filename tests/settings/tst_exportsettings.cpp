// SPDX-License-Identifier: GPL-3.0-or-later
#include <QTemporaryDir>
#include <QTest>

#include "settings/exportsettings.h"

// Checks the export settings through their free functions. A filled ExportSettings must survive
// serializing and parsing, while malformed or unknown entries leave the defaults in place. Loading
// from an empty folder gives defaults, and a save that reports an empty error text must be read
// back unchanged. Table-driven slots pin the boundaries of IsValidAeTitle and IsValidUidRoot, and
// the last slot checks that two generated UID roots are valid, start with "2.25." and differ.
class TestExportSettings : public QObject {
    Q_OBJECT

private slots:
    void roundTripAndSlips();
    void aeTitles_data();
    void aeTitles();
    void uidRoots_data();
    void uidRoots();
    void newRootIsValidAndFresh();
};

void TestExportSettings::roundTripAndSlips() {
    ExportSettings s;
    s.clinicName = "Sakura ENT クリニック";
    s.uidRoot = "1.2.826.0.1.3680043.10.999";
    s.pacsAeTitle = "ORTHANC";
    s.pacsHost = "pacs.local";
    s.pacsPort = 4242;
    s.ownAeTitle = "KIRAVO1";
    s.sendOnStop = true;
    // The non-ASCII clinic name must come back byte for byte for this comparison to hold.
    QCOMPARE(ParseExportSettings(SerializeExportSettings(s)), s);

    // Slips keep the default; a control character never reaches a DICOM header.
    const ExportSettings slips = ParseExportSettings(
        "pacs_port=70000\nown_ae_title=WAY_TOO_LONG_A_TITLE\nuid_root=1.02.3\n"
        "send_on_stop=yes\nclinic_name=a\x1b[2Jb\nunknown=1\n");
    // Each line breaks one rule: a port beyond 16 bits, a title over 16 characters, a component
    // with a leading zero, "yes" as a boolean, an escape sequence in the name, an unknown key.
    // Equality with a default struct shows none was taken.
    QCOMPARE(slips, ExportSettings{});

    QTemporaryDir dir;
    // A new temporary folder holds no file, so loading gives defaults rather than failing.
    QCOMPARE(LoadExportSettings(dir.path().toStdString()), ExportSettings{});
    // An empty returned text means the save succeeded.
    QCOMPARE(QString::fromStdString(SaveExportSettings(dir.path().toStdString(), s)), QString());
    QCOMPARE(LoadExportSettings(dir.path().toStdString()), s);
}

void TestExportSettings::aeTitles_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "ORTHANC" << true;
    QTest::newRow("sixteen") << "ABCDEFGHIJKLMNOP" << true;
    // Sixteen characters pass and seventeen fail, which fixes the length limit.
    QTest::newRow("seventeen") << "ABCDEFGHIJKLMNOPQ" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("spaces") << "   " << false;
    QTest::newRow("backslash") << "A\\B" << false;
    QTest::newRow("non-ascii") << "ÄE" << false;
}

void TestExportSettings::aeTitles() {
    QFETCH(QString, title);
    QFETCH(bool, valid);
    QCOMPARE(IsValidAeTitle(title.toStdString()), valid);
}

void TestExportSettings::uidRoots_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "1.2.826.0.1" << true;
    // A lone zero is a valid component, unlike the leading zero in the next row.
    QTest::newRow("zero component") << "1.2.0.3" << true;
    QTest::newRow("leading zero") << "1.02" << false;
    QTest::newRow("empty component") << "1..2" << false;
    QTest::newRow("trailing dot") << "1.2." << false;
    QTest::newRow("letters") << "1.2a" << false;
    // "1." plus 49 digits is 51 characters, which must be rejected even though every component is
    // well formed.
    QTest::newRow("too long") << QString("1.") + QString(49, '2') << false;
}

void TestExportSettings::uidRoots() {
    QFETCH(QString, root);
    QFETCH(bool, valid);
    QCOMPARE(IsValidUidRoot(root.toStdString()), valid);
}

void TestExportSettings::newRootIsValidAndFresh() {
    const std::string a = NewUuidUidRoot();
    const std::string b = NewUuidUidRoot();
    QVERIFY2(IsValidUidRoot(a), a.c_str());
    QVERIFY(a.rfind("2.25.", 0) == 0);
    QVERIFY(a != b);
}

QTEST_GUILESS_MAIN(TestExportSettings)
#include "tst_exportsettings.moc"
