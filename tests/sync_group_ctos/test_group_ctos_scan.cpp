// Which request the group client-to-server sub-passes send next, from the
// rows still listed: tables of rows in, the kind and row out.
//
// A row is written "id|c_name|c_pid|c_status|s_name|s_pid|s_status" and, for
// files, "|c_edit|sent" (sent: a rename or move went out for it already).

#include "sync/group/GroupCtoSScan.h"

#include <QtTest>

// Each table row goes through three steps: text rows are parsed into row structs, GroupCtoSScan
// picks the next request, and its kind and index are compared with the expected ones. Folder
// changes, file changes and new folders each have their own table, and no state passes from one
// row to the next. The metatype declaration lets the enum be stored as a table column and fetched
// again.
Q_DECLARE_METATYPE(CtoSRequestKind)

namespace {

using K = CtoSRequestKind;

QList<CtoS_FolderRow> folders(const QStringList& rows)
{
    QList<CtoS_FolderRow> out;
    for (const QString& text : rows) {
        // Empty parts are kept by split, so "||" still holds a column's place. Columns missing at
        // the end read as empty text, and a missing status becomes 0.
        const QStringList f = text.split(QLatin1Char('|'));
        CtoS_FolderRow r;
        r.folder_id = f.value(0);
        r.c_name = f.value(1);
        r.c_pid = f.value(2);
        r.c_status = f.value(3).toInt();
        r.s_name = f.value(4);
        r.s_pid = f.value(5);
        r.s_status = f.value(6).toInt();
        out << r;
    }
    return out;
}

QVector<CtoS_EditFileRow> files(const QStringList& rows)
{
    QVector<CtoS_EditFileRow> out;
    for (const QString& text : rows) {
        const QStringList f = text.split(QLatin1Char('|'));
        CtoS_EditFileRow r;
        r.file_id = f.value(0);
        r.c_name = f.value(1);
        r.c_pid = f.value(2);
        r.c_status = f.value(3).toInt();
        r.s_name = f.value(4);
        r.s_pid = f.value(5);
        r.s_status = f.value(6).toInt();
        // A row that stops before this column gets 2, the value with which these tables expect no
        // content request; rows due for content carry 1.
        r.c_edit = f.value(7, QStringLiteral("2")).toInt();
        r.requestSent = f.value(8) == QLatin1String("sent");
        out << r;
    }
    return out;
}

// Stands for a folder known only by its temporary id. It serves as a row's own id or as a parent;
// T + "2" makes a different id, so a child can be listed beside its parent.
const QString T = QStringLiteral("client_temp_DirId_1");

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data", so the two
// names must stay paired.
class TestGroupCtoSScan : public QObject
{
    Q_OBJECT

private slots:
    void changedFolders_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QList<int>>("setAside");
        QTest::addColumn<K>("kind");
        QTest::addColumn<int>("index");
        // Index -1 goes with None; otherwise the index is the position in the list as written,
        // from 0.
        QTest::newRow("nothing changed") << QStringList{ "5|A|0|1|A|0|1" } << QList<int>{} << K::None << -1;
        QTest::newRow("rename") << QStringList{ "5|B|0|1|A|0|1" } << QList<int>{} << K::Rename << 0;
        QTest::newRow("move") << QStringList{ "5|A|7|1|A|0|1" } << QList<int>{} << K::Move << 0;
        QTest::newRow("move with rename is one request")
            << QStringList{ "5|B|7|1|A|0|1" } << QList<int>{} << K::MoveRename << 0;
        // Row 0 is a move (parent 0 to 7) and row 1 a rename (B to C), so index 1 proves that kind
        // outranks list order.
        QTest::newRow("renames before moves, whatever the order")
            << QStringList{ "5|A|7|1|A|0|1", "6|C|0|1|B|0|1" } << QList<int>{} << K::Rename << 1;
        QTest::newRow("moves before moves with rename")
            << QStringList{ "5|B|7|1|A|0|1", "6|C|7|1|C|0|1" } << QList<int>{} << K::Move << 1;
        QTest::newRow("moved into a new folder: waits for its number")
            << QStringList{ "5|A|" + T + "|1|A|0|1" } << QList<int>{} << K::None << -1;
        // Both parents are the same temporary id, so only the name differs, and the rename still
        // has to wait.
        QTest::newRow("renamed in a new folder: waits")
            << QStringList{ "5|B|" + T + "|1|A|" + T + "|1" } << QList<int>{} << K::None << -1;
        // Row 0 has local status 2 and is reported by DeletedFolders. It keeps its place in the
        // list, so the rename behind it is still index 1.
        QTest::newRow("deleted here, on the service: set aside, not renamed")
            << QStringList{ "5|B|0|2|A|0|1", "6|C|0|1|B|0|1" } << QList<int>{ 0 } << K::Rename << 1;
        QTest::newRow("rename between different statuses is passed over")
            << QStringList{ "5|B|0|1|A|0|-1" } << QList<int>{} << K::None << -1;
    }
    void changedFolders()
    {
        QFETCH(QStringList, rows);
        QFETCH(QList<int>, setAside);
        QFETCH(K, kind);
        QFETCH(int, index);
        QList<CtoS_FolderRow> list = folders(rows);
        // A mismatch here ends the run for this row, so the request checks below are not reached.
        QCOMPARE(GroupCtoSScan::DeletedFolders(list), setAside);
        const CtoSNextRequest next = GroupCtoSScan::NextChangedFolder(list);
        QCOMPARE(next.kind, kind);
        QCOMPARE(next.index, index);
    }

    void changedFiles_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<K>("kind");
        QTest::addColumn<int>("index");
        QTest::newRow("nothing to send") << QStringList{ "9|a|0|1|a|0|1|2" } << K::None << -1;
        QTest::newRow("deletion first") << QStringList{ "9|b|0|1|a|0|1|2", "8|x|0|2|x|0|1|2" } << K::Delete << 1;
        QTest::newRow("rename before the content of the same file")
            << QStringList{ "9|b|0|1|a|0|1|1" } << K::Rename << 0;
        // The names still differ; only the sent mark stops a second rename and lets the content
        // through.
        QTest::newRow("content after the rename went out")
            << QStringList{ "9|b|0|1|a|0|1|1|sent" } << K::Content << 0;
        QTest::newRow("move") << QStringList{ "9|a|7|1|a|0|1|2" } << K::Move << 0;
        QTest::newRow("move with rename is one request") << QStringList{ "9|b|7|1|a|0|1|2" } << K::MoveRename << 0;
        // The service name and parent are empty here, and that must not be read as a rename from
        // "" to "b".
        QTest::newRow("a confirmed rename keeps the content due")
            << QStringList{ "9|b|0|1|||1|1" } << K::Content << 0;
        QTest::newRow("in a new folder: waits, its content too")
            << QStringList{ "9|b|" + T + "|1|a|0|1|1" } << K::None << -1;
        QTest::newRow("a new file is not this sub-pass's")
            << QStringList{ "client_temp_FileId_3|n|0|1|||-1|1" } << K::None << -1;
        QTest::newRow("deleted here, never on the service: nothing")
            << QStringList{ "9|a|0|2|a|0|-1|1" } << K::None << -1;
        // Row 0 differs in name but has local status 2 and service status -1, so it yields neither
        // a rename nor a deletion, and the scan goes on to row 1.
        QTest::newRow("a deleted file's rename is not sent")
            << QStringList{ "9|b|0|2|a|0|-1|2", "8|c|0|1|d|0|1|2" } << K::Rename << 1;
    }
    void changedFiles()
    {
        QFETCH(QStringList, rows);
        QFETCH(K, kind);
        QFETCH(int, index);
        const CtoSNextRequest next = GroupCtoSScan::NextChangedFile(files(rows));
        QCOMPARE(next.kind, kind);
        QCOMPARE(next.index, index);
    }

    void newFolders_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("index");
        // The child is listed first, but its parent is still temporary; the row with parent 0 is
        // picked instead.
        QTest::newRow("parents first: the child waits") << QStringList{ T + "2|In|" + T + "|1" , T + "|N|0|1" } << 1;
        QTest::newRow("deleted before it went up: not created")
            << QStringList{ T + "|N|0|2", "client_temp_DirId_2|M|0|1" } << 1;
        QTest::newRow("nothing with a numbered parent") << QStringList{ T + "2|In|" + T + "|1" } << -1;
    }
    void newFolders()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, index);
        const CtoSNextRequest next = GroupCtoSScan::NextNewFolder(folders(rows));
        QCOMPARE(next.index, index);
        // The table has no kind column because the index settles it: a found row must be Create,
        // and -1 must be None.
        QCOMPARE(next.kind, index < 0 ? K::None : K::Create);
    }
};

// The scan works on plain rows, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestGroupCtoSScan)
#include "test_group_ctos_scan.moc"
