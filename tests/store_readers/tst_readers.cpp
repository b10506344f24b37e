// The readers of the service's replies, the folder trees built from the
// listings, the updater package check and the file-type icon table.

#include "core/TokenCipher.h"
#include "core/ZelConfig.h"
#include "platform/PlatformPaths.h"
#include "store/MyDatabase.h"
#include "ui/common/SuffixIconTable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Reads a reply body from the fixtures folder in the source tree and decodes it as UTF-8, which
// the Chinese messages need. A missing file ends the whole run through qFatal, since this free
// function has no test step of its own to fail.
QString fixture(const QString& name)
{
    QFile file(QStringLiteral(ZEL_TEST_SOURCE_DIR "/tests/fixtures/replies/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// Builds one item line of a listing. The texts are pasted in unescaped, so a quote or backslash in
// an argument would break the JSON. The five texts are filled in by one arg call, then the byte
// count as a bare JSON number, then the date; a "%6" inside a name would therefore be replaced
// too.
QString itemLine(const QString& type, const QString& name, const QString& number, const QString& parent,
                 const QString& parentPath, qint64 bytes, const QString& date)
{
    return QStringLiteral("{\"type\":\"%1\",\"name\":\"%2\",\"number\":\"%3\",\"parent_number\":\"%4\","
                          "\"parent_path_number\":\"%5\",\"disk_type\":\"cloud\",\"hash\":\"\",\"file_ext\":\"\","
                          "\"file_type\":\"\",\"bytes\":%6,\"last_update_date\":\"%7\"}")
        .arg(type, name, number, parent, parentPath)
        .arg(bytes)
        .arg(date);
}

// Builds a minimal accepted listing: a status line with code 200, a header line carrying the
// version, then the items, one JSON object per line. The order matters, because the reader takes
// status and header from separate lines ahead of the items.
QString listing(int version, const QStringList& items = QStringList())
{
    QStringList lines{QStringLiteral("{\"code\":200,\"message\":\"ok\"}"),
                      QStringLiteral("{\"operation_version\":%1,\"group_id\":0}").arg(version)};
    lines += items;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Wraps the JSON in three layers of Base64, the form ParseUpdatePackage reads. Base64 output is
// plain ASCII, so fromLatin1 loses nothing.
QString tripleBase64(const QByteArray& json)
{
    return QString::fromLatin1(json.toBase64().toBase64().toBase64());
}

// Pixmaps have no comparison of their own, so the pixels are compared as images. The null check
// matters because a lookup of an absent suffix returns a null pixmap, and two of those would
// otherwise count as equal.
bool sameImage(const QPixmap& a, const QPixmap& b)
{
    return !a.isNull() && a.toImage() == b.toImage();
}

// Stands in for the file-history window.
class RecordingSink : public FileHistorySink
{
public:
    // Keeps a copy of the latest call's arguments and counts the calls, so that a test can tell an
    // empty version list that was delivered from a call that did not happen. The mark arrives
    // twice, and both are kept so each can be checked.
    void ShowVersionList(QString fileId, QString userNumber, QString groupNumber, int contextMark,
                         QList<FileVersion_Info> versions, int mark) override
    {
        ++calls;
        lastFileId = fileId;
        lastUserNumber = userNumber;
        lastGroupNumber = groupNumber;
        lastContextMark = contextMark;
        lastVersions = versions;
        lastMark = mark;
    }
    int calls = 0;
    QString lastFileId, lastUserNumber, lastGroupNumber;
    // The marks start at -1 so that a mark of 0 would still show up as a delivered value.
    int lastContextMark = -1;
    QList<FileVersion_Info> lastVersions;
    int lastMark = -1;
};

} // namespace

// The tests share one store, so state left by one is seen by the next. Qt Test runs the slots in
// the order they are declared, and each slot with a "_data" partner runs once per row. Tests
// therefore reset the part of the store they check, and the icon tests at the end rely on their
// order: the table is counted before suffixes are added to it.
class TestReaders : public QObject
{
    Q_OBJECT

private:
    // The store's shared instance, fetched in initTestCase. It is not owned here and must not be
    // deleted.
    MyDatabase* db = nullptr;
    // Acts as the program folder, so the updater file the tests write lands here. QTemporaryDir
    // deletes the folder with the test object.
    QTemporaryDir programDir;
    // The icon table the window would register with the store.
    std::unique_ptr<SuffixIconTable> icons;

    // Puts the fixed user "u1" into the session. Other tests depend on that number: it appears in
    // listing headers and items and as the front part of the group keys. The tokens are parameters
    // with defaults so that a call without arguments brings back the old pair.
    void signIn(const QString& xToken = QStringLiteral("old-access"),
                const QString& refresh = QStringLiteral("old-refresh"))
    {
        db->SetSignedInUser(QStringLiteral("u1"), QStringLiteral("ann"), QStringLiteral("Ann"), QString(),
                            QStringLiteral("ann@example.invalid"), xToken, refresh, 0, 0);
    }

private slots:
    // Runs before the other slots; if a check fails here, Qt Test skips them. The program folder
    // is set before the store is first fetched, and the schema is created before anything is
    // written to the account tables.
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        PlatformPaths::setProgramFolder(programDir.path());
        db = MyDatabase::instance();
        icons = std::make_unique<SuffixIconTable>();
        // The store gets a plain pointer while the test object keeps ownership, so the table has
        // to stay alive as long as icons are looked up through the store.
        db->SetFileIconSource(icons.get());
        QVERIFY(db->IsDbUsable());
        QVERIFY(db->InitSchema());
        signIn();
        db->SetUserFolders(QStringLiteral("/tmp/zel-readers-root"));
    }

    // ---- status check ---------------------------------------------------

    void statusCheck_data()
    {
        // Result codes as the rows pin them: 2 accepted, 3 token refused (401, 4011, 4018), 4 for
        // status 410, 1 for a body that is not JSON, 0 for the remaining cases.
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("errorText"); // "-" : left unchanged
        QTest::addColumn<bool>("budgetRestored");

        QTest::newRow("200") << "{\"status_code\":200,\"message\":\"ok\",\"entity\":{}}" << 2 << "-" << true;
        QTest::newRow("401") << "{\"status_code\":401,\"message\":\"expired\"}" << 3
                             << "status_code: 401,errorStr: expired" << false;
        QTest::newRow("4011") << "{\"status_code\":4011,\"message\":\"令牌过期\"}" << 3
                              << "status_code: 4011,errorStr: 令牌过期" << false;
        QTest::newRow("4018") << "{\"status_code\":4018}" << 3 << "status_code: 4018,errorStr: " << false;
        QTest::newRow("410") << "{\"status_code\":410,\"message\":\"gone\"}" << 4 << "status_code: 410,errorStr: gone"
                             << false;
        QTest::newRow("500") << "{\"status_code\":500,\"message\":\"boom\"}" << 0 << "status_code: 500,errorStr: boom"
                             << false;
        QTest::newRow("not json") << "<html>502 Bad Gateway</html>" << 1 << "-" << false;
        QTest::newRow("empty body") << "" << 1 << "-" << false;
        // Status given as text, or left out, returns 0 like a 500 does, but follows another path:
        // the error text stays untouched and the budget is restored. A numeric refusal such as 500
        // sets the text and leaves the budget alone.
        QTest::newRow("status as text") << "{\"status_code\":\"200\",\"entity\":{}}" << 0 << "-" << true;
        QTest::newRow("status missing") << "{\"message\":\"?\",\"entity\":{}}" << 0 << "-" << true;
    }

    // Every simple reader shares the frame; the deletion of a prepared
    // listing also restores the re-request budget when the frame accepts.
    void statusCheck()
    {
        QFETCH(QString, body);
        QFETCH(int, result);
        QFETCH(QString, errorText);
        QFETCH(bool, budgetRestored);

        // The dash is a marker: if it is still there afterwards, the reader did not write to the
        // error text. An empty start value could not show that.
        QString err = QStringLiteral("-");
        QCOMPARE(db->ParseStatusReply(body, err), result);
        QCOMPARE(err, errorText);

        // The budget is lowered to 3 first, so that a restored value of 50 can be told from one
        // that was not touched.
        db->Listing()->SetReadBudget(3);
        err = QStringLiteral("-");
        QCOMPARE(db->ParseDeleteContentFileReply(body, err), result);
        QCOMPARE(err, errorText);
        QCOMPARE(db->Listing()->ReadBudget(), budgetRestored ? 50 : 3);
    }

    // The request type decides which of the two stored numbers is filled. It travels as an int
    // column and is cast back to HttpType at the call.
    void searchFileNumber_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("cloud");
        QTest::addColumn<QString>("backup");

        const QString good = QStringLiteral("{\"status_code\":200,\"entity\":{\"search_file_number\":\"S-1\"}}");
        QTest::newRow("cloud, window") << good << int(HT_CloudTree_Search) << 2 << "S-1" << "";
        QTest::newRow("cloud, full sync") << good << int(HT_FullSync_CloudTree_Search) << 2 << "S-1" << "";
        QTest::newRow("backup, chooser") << good << int(HT_Chooser_BackupTree_Search) << 2 << "" << "S-1";
        QTest::newRow("other type stores nothing") << good << int(HT_GroupTree_Search) << 2 << "" << "";
        // A textual status returns 0 yet the number is stored, so a caller must not take 0 to mean
        // that nothing changed. A refused token, as in the next row, stores nothing.
        QTest::newRow("status as text still stores")
            << "{\"status_code\":\"200\",\"entity\":{\"search_file_number\":\"S-2\"}}" << int(HT_CloudTree_Search) << 0
            << "S-2" << "";
        QTest::newRow("refused stores nothing")
            << "{\"status_code\":4011,\"entity\":{\"search_file_number\":\"S-3\"}}" << int(HT_CloudTree_Search) << 3
            << "" << "";
    }

    void searchFileNumber()
    {
        QFETCH(QString, body);
        QFETCH(int, type);
        QFETCH(int, result);
        QFETCH(QString, cloud);
        QFETCH(QString, backup);
        // Both numbers are emptied before each row; otherwise "S-1" from an earlier row could make
        // a reader that stored nothing look right, or make a correct one look wrong.
        db->Listing()->SetSearchNumber(CloudListing::Cloud, QString());
        db->Listing()->SetSearchNumber(CloudListing::Backup, QString());
        QString err;
        QCOMPARE(db->ParseSearchFileNumber(body, err, HttpType(type)), result);
        QCOMPARE(db->Listing()->SearchNumber(CloudListing::Cloud), cloud);
        QCOMPARE(db->Listing()->SearchNumber(CloudListing::Backup), backup);
    }

    // The address and token are written in the accepted case and keep their old values in the
    // other two. The second body does carry both values, which shows that the missing status alone
    // holds them back.
    void tempToken()
    {
        QString err, url = QStringLiteral("keep"), token = QStringLiteral("keep");
        QCOMPARE(db->ParseTempTokenReply(QString(), err, url, token), 1);
        // The fixed start and end of the message are compared and the part between them is left
        // open. QVERIFY2 prints the full text if the check fails.
        QVERIFY2(err.startsWith(QStringLiteral("标识7  ")) && err.endsWith(QStringLiteral("  解析json文件错误！")),
                 qPrintable(err));
        QCOMPARE(url, QStringLiteral("keep"));

        err.clear();
        QCOMPARE(db->ParseTempTokenReply(QStringLiteral("{\"entity\":{\"web_url\":\"u\",\"temp_token\":\"t\"}}"), err,
                                         url, token),
                 0); // a missing status counts as status 0
        QCOMPARE(err, QStringLiteral("status_code: 0,errorStr: "));
        QCOMPARE(token, QStringLiteral("keep"));

        QCOMPARE(db->ParseTempTokenReply(
                     QStringLiteral("{\"status_code\":200,\"entity\":{\"web_url\":\"http://127.0.0.1/w\",\"temp_token\":\"tt\"}}"),
                     err, url, token),
                 2);
        QCOMPARE(url, QStringLiteral("http://127.0.0.1/w"));
        QCOMPARE(token, QStringLiteral("tt"));
    }

    // This reader returns the service's own status, 4042 or 200, instead of the small result
    // codes, except for 1 on an unreadable body. A missing status counts as 200 here, while
    // ParseTempTokenReply treats it as 0.
    void clientVersion()
    {
        QString err = QStringLiteral("-");
        ClientVersion_Info info;
        QCOMPARE(db->ParseClientVersionReply(fixture(QStringLiteral("client_info_4042.json")), err, info), 4042);
        QCOMPARE(info.m_strUpdateMessage, QStringLiteral("版本已停用"));
        QVERIFY(info.m_strCurrentVersion.isEmpty());
        QCOMPARE(err, QStringLiteral("-"));

        ClientVersion_Info upgrade;
        QCOMPARE(db->ParseClientVersionReply(fixture(QStringLiteral("client_info_upgrade.json")), err, upgrade), 200);
        QCOMPARE(upgrade.m_strCurrentVersion, QStringLiteral("1.0.2"));
        QVERIFY(upgrade.m_bIsUpgrade);
        // The package text is handed on still encoded. It must equal the fixture character for
        // character, and that same fixture is what updaterPackage later passes to
        // ParseUpdatePackage.
        QCOMPARE(upgrade.m_strClientPackage, fixture(QStringLiteral("client_package_b64x3.txt")));

        ClientVersion_Info noStatus;
        QCOMPARE(db->ParseClientVersionReply(
                     QStringLiteral("{\"entity\":{\"current_version\":\"2.0.0\",\"is_upgrade\":\"yes\"}}"), err, noStatus),
                 200);
        QCOMPARE(noStatus.m_strCurrentVersion, QStringLiteral("2.0.0"));
        QVERIFY(!noStatus.m_bIsUpgrade); // not a JSON bool
        QCOMPARE(db->ParseClientVersionReply(QStringLiteral("oops"), err, noStatus), 1);
    }

    // Checks which address is taken when the entity holds several, and that an empty entity is
    // still accepted with 2 while leaving the caller's address alone.
    void backVersionUrl()
    {
        QString err, url = QStringLiteral("keep");
        QCOMPARE(db->ParseBackVersionDownloadUrl(
                     QStringLiteral("{\"status_code\":200,\"entity\":{\"b\":\"http://127.0.0.1/b\",\"a\":\"http://127.0.0.1/a\"}}"),
                     err, url),
                 2);
        // QJsonObject keeps its keys sorted, so "b" comes after "a" although the body lists it
        // first, and the later value replaces the earlier one.
        QCOMPARE(url, QStringLiteral("http://127.0.0.1/b")); // last in key order
        url = QStringLiteral("keep");
        QCOMPARE(db->ParseBackVersionDownloadUrl(QStringLiteral("{\"status_code\":200,\"entity\":{}}"), err, url), 2);
        QCOMPARE(url, QStringLiteral("keep"));
    }

    // ---- folder listing ---------------------------------------------------

    void listingStatus_data()
    {
        // A listing has its own codes for "not ready yet": 203 gives 7 and 4017 gives 6, unlike an
        // expired token, which gives 3. The message from the status line ends up in the error text
        // even on success, hence "ok" in the first row.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("appended");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("BOM line, then 200") << "listing_bom.txt" << 2 << 2 << "ok";
        QTest::newRow("203 not ready") << "listing_203.txt" << 7 << 0 << "目录正在生成";
        QTest::newRow("4017 not ready") << "listing_4017.txt" << 6 << 0 << "目录生成中";
        QTest::newRow("401 token expired") << "listing_401.txt" << 3 << 0 << "unauthorized";
        QTest::newRow("4011 token expired") << "listing_4011.txt" << 3 << 0 << "token expired";
    }

    void listingStatus()
    {
        QFETCH(QString, file);
        QFETCH(int, result);
        QFETCH(int, appended);
        QFETCH(QString, errorText);

        // The number of items is compared exactly, so the listing has to start empty; items from
        // an earlier row would be counted as well.
        db->ResetFolderListing();
        QString err;
        QCOMPARE(db->ParseFolderListing(fixture(file), err, 0), result);
        QCOMPARE(err, errorText);
        QCOMPARE(db->Listing()->Items().size(), appended);
    }

    // An accepted status line is not enough. An empty body, a status line without a header after
    // it, and lines that are not JSON each give 0 and add no items.
    void listingWithoutHeader()
    {
        db->ResetFolderListing();
        QString err;
        QCOMPARE(db->ParseFolderListing(QString(), err, 0), 0);
        QCOMPARE(db->ParseFolderListing(QStringLiteral("{\"code\":200}\n"), err, 0), 0);
        QCOMPARE(db->ParseFolderListing(QStringLiteral("not json\n\n"), err, 0), 0);
        QVERIFY(db->Listing()->Items().isEmpty());
    }

    // The lowest positive version since the last reset wins; a negative one resets.
    void operationVersion()
    {
        db->Listing()->ClearHeader();
        QString err;
        // Each pair is the version sent and the version expected afterwards. 15 is stored, 12 is
        // lower and replaces it, 0 is not positive and is ignored, 20 is higher than 12 and is
        // ignored, -1 resets to 0, and 30 is then the first positive version again and is stored.
        const QList<QPair<int, int>> steps{{15, 15}, {12, 12}, {0, 12}, {20, 12}, {-1, 0}, {30, 30}};
        for (const auto& step : steps) {
            QCOMPARE(db->ParseFolderListing(listing(step.first), err, 0), 2);
            const CloudListingHeader header = db->Listing()->Header();
            QCOMPARE(header.m_nOperationVersion, step.second);
            QCOMPARE(header.m_strUserNum, QStringLiteral("u1"));
            QCOMPARE(header.m_strGroupId, QStringLiteral("0"));
        }
    }

    // The key is a mode letter, the date digits each subtracted from 9, and the item number. For
    // 20240303093015 that gives 79759696906984, and with "A" in front and number 88 behind it
    // "A7975969690698488". Later dates thus give smaller keys and sort first. A missing or
    // unreadable date acts as fourteen zeros, giving fourteen nines, so such items sort last
    // within their mode.
    void sortKey_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("key");

        QTest::newRow("cloud") << 0 << "2024-03-03 09:30:15" << "A7975969690698488";
        QTest::newRow("backup") << 1 << "2024-03-03 09:30:15" << "B7975969690698488";
        QTest::newRow("no date") << 0 << "" << "A9999999999999988";
        QTest::newRow("not a date") << 0 << "soon" << "A9999999999999988";
    }

    void sortKey()
    {
        QFETCH(int, mode);
        QFETCH(QString, date);
        QFETCH(QString, key);
        // The listing is emptied so that the single item built here is the one read back by
        // first().
        db->ResetFolderListing();
        QString err;
        QCOMPARE(db->ParseFolderListing(listing(5, {itemLine("file", "x.txt", "88", "0", "/", 1, date)}), err, mode), 2);
        const QList<CloudFileInfo> items = db->Listing()->Items();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().m_strKey, key);
        // An item fresh from a listing carries version -1, not the version number 5 from the
        // header.
        QCOMPARE(items.first().m_nVersion, -1);
        QCOMPARE(items.first().m_strUserNum, QStringLiteral("u1"));
    }

    // Runs a whole listing through parse and build, then checks the results from three sides:
    // folders with their sizes, the tree keyed by path, and the flat list of files.
    void folderTree()
    {
        // The spy has to exist before the parse and build steps, because it records only signals
        // emitted after it was created.
        QSignalSpy notices(db, &MyDatabase::notice);
        db->ResetFolderListing();
        QString err;
        QCOMPARE(db->ParseFolderListing(fixture(QStringLiteral("listing_tree.txt")), err, 0), 2);
        db->BuildFolderTree(QStringLiteral("0"));

        // Re-keyed by folder number so that sizes can be looked up directly. The map sorts its
        // keys as text, which is why "12" stands before "3" in the expected list.
        QMap<QString, CloudFileInfo> byNumber;
        for (const CloudFileInfo& f : db->CloudFolders(QStringLiteral("0")))
            byNumber.insert(f.m_strNumber, f);
        QCOMPARE(byNumber.keys(), (QStringList{"0", "12", "3", "33", "34"}));
        QCOMPARE(db->CloudFolders(QStringLiteral("0")).firstKey(), QStringLiteral("0"));

        // 34 inside 12 holds 100 bytes; 12 holds 5 directly.
        QCOMPARE(byNumber["34"].m_nDirBytes, qint64(100));
        QCOMPARE(byNumber["34"].m_nTotalBytes, qint64(100));
        QCOMPARE(byNumber["12"].m_nDirBytes, qint64(5));
        // The total covers the folder and everything below it: 5 bytes directly in 12 plus the 100
        // in its subfolder 34 make 105. The directly held size stays 5.
        QCOMPARE(byNumber["12"].m_nTotalBytes, qint64(105));
        // "/33" is not under "/3".
        QCOMPARE(byNumber["3"].m_nTotalBytes, qint64(0));
        // A test of plain text prefixes would count the 40 bytes of folder 33 under folder 3 as
        // well. Paths have to be matched by whole components.
        QCOMPARE(byNumber["3"].m_nDirBytes, qint64(0));
        QCOMPARE(byNumber["33"].m_nTotalBytes, qint64(40));
        QCOMPARE(byNumber["0"].m_nDirBytes, qint64(7));
        // After the build this field holds the parent's path in names, not in numbers: 34 lies in
        // 12, whose name is Alpha.
        QCOMPARE(byNumber["34"].m_strParentPathNumber, QStringLiteral("/Alpha"));

        const QMap<QString, QList<CloudFileInfo>> tree = db->CloudTree(QStringLiteral("0"));
        // Keys are full name paths starting at "/". A folder without files, such as "/Three",
        // still has a key with an empty list, so it is not lost from the tree.
        QCOMPARE(tree.keys(), (QStringList{"/", "/Alpha", "/Alpha/Beta", "/ThirtyThree", "/Three"}));
        auto names = [&tree](const QString& path) {
            QStringList out;
            for (const CloudFileInfo& f : tree.value(path))
                out << f.m_strName;
            return out;
        };
        QCOMPARE(names("/"), QStringList{"root.txt"});
        QCOMPARE(names("/Alpha"), QStringList{"a.txt"});
        QCOMPARE(names("/Alpha/Beta"), QStringList{"notes.txt"});
        QCOMPARE(names("/ThirtyThree"), QStringList{"deep.bin"});
        QVERIFY(tree.value("/Three").isEmpty());

        // The misplaced and the orphaned file are gone; so is the link.
        QStringList fileNumbers;
        for (const CloudFileInfo& f : db->CloudFiles(QStringLiteral("0")))
            fileNumbers << f.m_strNumber;
        // Sorted here because the test makes no claim about the order in which the files come
        // back.
        fileNumbers.sort();
        QCOMPARE(fileNumbers, (QStringList{"501", "502", "503", "504"}));
        // The size of the files lying directly in the root equals the root folder's own byte count
        // checked above. The build also uses up the parsed items, so the listing is empty
        // afterwards.
        QCOMPARE(db->Listing()->RootFilesSize(), qint64(7));
        QVERIFY(db->Listing()->Items().isEmpty());
        // QTRY_COMPARE keeps the event loop running while it waits, so the notice may arrive later
        // than the build call returns. The text is the signal's second argument.
        QTRY_COMPARE(notices.count(), 1);
        QCOMPARE(notices.first().at(1).toString(), QStringLiteral("10.18 类型出错"));
    }

    // Names that are not a single path component never reach the tree, nor
    // does anything listed inside a dropped folder.
    void hostileNames()
    {
        db->ResetFolderListing();
        QString err;
        QCOMPARE(db->ParseFolderListing(fixture(QStringLiteral("listing_hostile.txt")), err, 0), 2);
        QStringList kept;
        // The items are inspected before the tree is built, which shows that the bad names are
        // already dropped while parsing. The tree is then built under an id of its own so that
        // results from other tests do not mix in.
        for (const CloudFileInfo& f : db->Listing()->Items())
            kept << f.m_strNumber;
        QCOMPARE(kept, (QStringList{"45", "46", "47"}));
        db->BuildFolderTree(QStringLiteral("hostile"));
        const auto tree = db->CloudTree(QStringLiteral("hostile"));
        QCOMPARE(tree.keys(), (QStringList{"/", "/Good"}));
        QCOMPARE(tree.value("/Good").size(), 1);
        QCOMPARE(db->CloudFiles(QStringLiteral("hostile")).size(), 1);
    }

    // Two listings, marked 0 and 1, must both be read before a tree is built. A refused build
    // returns false and keeps the parsed items, so the later attempt can still use them.
    void buildOnlyWhenBothListingsRead()
    {
        // Also needed for the read marks: the refusal below holds only if no mark for listing 1 is
        // left from earlier.
        db->ResetFolderListing();
        QString err;
        QCOMPARE(db->ParseFolderListing(listing(3, {itemLine("folder", "Solo", "90", "0", "/", 0, "")}), err, 0), 2);
        db->SetListingRead(0);
        QVERIFY(!db->BuildFolderTreeIfComplete(QStringLiteral("pending")));
        QVERIFY(!db->CloudTree(QStringLiteral("pending")).contains("/Solo"));
        QCOMPARE(db->Listing()->Items().size(), 1);
        // The variant that takes the two conditions as arguments refuses in the same way when one
        // of them is false.
        QVERIFY(!db->BuildFolderTreeIf(QStringLiteral("pending"), true, false));
        db->SetListingRead(1);
        QVERIFY(db->BuildFolderTreeIfComplete(QStringLiteral("pending")));
        QVERIFY(db->CloudTree(QStringLiteral("pending")).contains("/Solo"));
    }

    // ---- file history ------------------------------------------------------

    void versionList()
    {
        RecordingSink sink;
        db->SetFileHistorySink(&sink);
        HttpInfo context;
        context.m_strFileId = QStringLiteral("501");
        context.m_strUserNum = QStringLiteral("u1");
        context.m_strGroupNum = QStringLiteral("7");
        // The mark identifies the request; 42 must come back in both mark arguments of the sink.
        context.m_nMarkList = 42;
        QString err;

        QCOMPARE(db->ParseFileVersionList(fixture(QStringLiteral("version_list_two.json")), err, context), 2);
        QCOMPARE(sink.calls, 1);
        QCOMPARE(sink.lastMark, 42);
        QCOMPARE(sink.lastContextMark, 42);
        QCOMPARE(sink.lastFileId, QStringLiteral("501"));
        QCOMPARE(sink.lastUserNumber, QStringLiteral("u1"));
        QCOMPARE(sink.lastGroupNumber, QStringLiteral("7"));
        QCOMPARE(sink.lastVersions.size(), 2);
        const FileVersion_Info& first = sink.lastVersions.at(0);
        QCOMPARE(first.m_nId, 9001);
        QCOMPARE(first.m_nVersion, 3);
        QCOMPARE(first.m_nFileSize, qint64(1500000000));
        QCOMPARE(first.m_strEditUserName, QStringLiteral("张三"));
        QCOMPARE(first.m_strUserNum, QStringLiteral("u1"));
        QCOMPARE(first.m_strGroupNum, QStringLiteral("7"));
        QCOMPARE(sink.lastVersions.at(1).m_nId, 9000);
        QCOMPARE(sink.lastVersions.at(1).m_nVersion, 0); // "2" is text, not a number

        // An empty list is a valid answer and still reaches the sink, raising the count to 2. The
        // replies after it, one without an entity, one with an expired token and one with broken
        // JSON, must leave the count there, even though the first of them returns 2.
        QCOMPARE(db->ParseFileVersionList(fixture(QStringLiteral("version_list_empty.json")), err, context), 2);
        QCOMPARE(sink.calls, 2);
        QVERIFY(sink.lastVersions.isEmpty());

        QCOMPARE(db->ParseFileVersionList(fixture(QStringLiteral("version_list_no_entity.json")), err, context), 2);
        QCOMPARE(db->ParseFileVersionList(QStringLiteral("{\"status_code\":401,\"entity\":{}}"), err, context), 3);
        QCOMPARE(db->ParseFileVersionList(QStringLiteral("{"), err, context), 1);
        QCOMPARE(sink.calls, 2);

        // The store holds a pointer to a local object, so it is cleared before that object goes
        // out of scope. It also covers the case without a sink: the reply is still accepted with
        // 2, and nothing is delivered.
        db->SetFileHistorySink(nullptr);
        QCOMPARE(db->ParseFileVersionList(fixture(QStringLiteral("version_list_two.json")), err, context), 2);
        QCOMPARE(sink.calls, 2);
    }

    // ---- group spaces --------------------------------------------------------

    void groupList()
    {
        QString err;
        QCOMPARE(db->ParseGroupList(fixture(QStringLiteral("group_list_two.json")), err), 2);
        const QMap<QString, GroupList_Info> groups = db->Listing()->Groups();
        QCOMPARE(groups.keys(), (QStringList{"u17", "u19"}));
        QCOMPARE(groups.value("u17").m_strGroupName, QStringLiteral("课题组"));
        QCOMPARE(groups.value("u19").m_strUserNum, QStringLiteral("u1"));

        // A refused reply does not leave the earlier groups standing: the list is empty
        // afterwards. Callers that need the old groups must keep their own copy, as the map above
        // is.
        QCOMPARE(db->ParseGroupList(fixture(QStringLiteral("group_list_401.json")), err), 3);
        QVERIFY(db->Listing()->Groups().isEmpty());
    }

    // The group's number becomes a database file name and its name a local
    // folder name; entries that could point elsewhere are left out.
    void groupListHostileEntries()
    {
        QString err;
        // A bad entry is skipped without refusing the reply, so the result stays 2. The first
        // entry has a path as its name, the second a path as its number, the third the name "..";
        // the fourth remains, under "u1" plus "5".
        QCOMPARE(db->ParseGroupList(
                     QStringLiteral("{\"status_code\":200,\"entity\":{\"datas\":["
                                    "{\"group_name\":\"../../etc\",\"group_number\":\"3\"},"
                                    "{\"group_name\":\"Lab\",\"group_number\":\"../9\"},"
                                    "{\"group_name\":\"..\",\"group_number\":\"4\"},"
                                    "{\"group_name\":\"Good\",\"group_number\":\"5\"}]}}"),
                     err),
                 2);
        QCOMPARE(db->Listing()->Groups().keys(), QStringList{"u15"});
    }

    void groupSearchNumber()
    {
        const QString good = QStringLiteral("{\"status_code\":200,\"entity\":{\"search_file_number\":\"G-5\"}}");
        QString err;
        // A request type other than the search is accepted with 2 but stores nothing. This has to
        // come first, because after the search call below the number for "u17" is no longer empty.
        QCOMPARE(db->ParseGroupSearchFileNumber(good, err, HT_GroupTree_Next, QStringLiteral("u17")), 2);
        QVERIFY(db->Listing()->GroupSearchNumber(QStringLiteral("u17")).isEmpty());
        QCOMPARE(db->ParseGroupSearchFileNumber(good, err, HT_GroupTree_Search, QStringLiteral("u17")), 2);
        QCOMPARE(db->Listing()->GroupSearchNumber(QStringLiteral("u17")), QStringLiteral("G-5"));
    }

    // ---- token refresh -----------------------------------------------------

    void refreshToken_data()
    {
        // Only the complete pair replaces the stored tokens. A reply without cipher text, under
        // another key or with a single token gives 0; a "-" in the file column stands for a body
        // that is written in the test itself.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("replaced");

        QTest::newRow("good") << "refresh_ok.json" << 2 << true;
        QTest::newRow("4018") << "refresh_4018.json" << 3 << false;
        QTest::newRow("no cipher text") << "refresh_no_cipher.json" << 0 << false;
        QTest::newRow("other key") << "refresh_foreign_key.json" << 0 << false;
        QTest::newRow("one token only") << "refresh_one_token.json" << 0 << false;
        QTest::newRow("not json") << "-" << 1 << false;
    }

    // The new tokens go into the session and both account tables; a reply
    // that brings no usable pair keeps the tokens already stored.
    void refreshToken()
    {
        QFETCH(QString, file);
        QFETCH(int, result);
        QFETCH(bool, replaced);

        // The row "good" leaves new tokens in the session and in both tables. Signing in again and
        // saving both accounts brings back the old pair, so each row starts from the same state.
        signIn();
        AccountInfo account = db->GetCurrentAccount();
        QVERIFY(db->SaveAccount(account, QStringLiteral("/tmp/zel-readers-root"), false, true));
        QVERIFY(db->SaveDefaultAccount(account, QStringLiteral("/tmp/zel-readers-root"), false, true, false));

        QString err;
        const QString body = file == QLatin1String("-") ? QStringLiteral("<html/>") : fixture(file);
        QCOMPARE(db->ParseRefreshTokenReply(body, err), result);

        const QString access = replaced ? QStringLiteral("fixture-access-2") : QStringLiteral("old-access");
        const QString refresh = replaced ? QStringLiteral("fixture-refresh-2") : QStringLiteral("old-refresh");
        QCOMPARE(db->GetXToken(), access);
        QCOMPARE(db->GetRefreshToken(), refresh);

        AccountInfo stored;
        QString folder;
        bool autoStart = false, syncAll = false;
        // Read back from the table instead of the session, to show that the new pair was written
        // there too.
        QVERIFY(db->ReadDefaultAccount(stored, folder, autoStart, syncAll));
        QCOMPARE(stored.m_strXToken, access);
        QCOMPARE(stored.m_strRefreshToken, refresh);

        QString cipher;
        int rows = 0;
        // The refresh token is encrypted in this table, so the raw column is read and decrypted
        // before comparing. One row is expected although the account is saved again for each data
        // row: saving replaces the entry for the same user.
        QVERIFY(db->Runner().QuerySqlText(QStringLiteral("select refresh_Token from TZelAccounts where user_number = ?"),
                                          cipher, rows, {QStringLiteral("u1")}));
        QCOMPARE(rows, 1);
        QCOMPARE(DecryptTokenString(cipher), refresh);
        // Result 0 covers replies that could be parsed but brought no usable pair, and those must
        // come with a reason.
        if (!replaced && result == 0)
            QVERIFY(!err.isEmpty());
    }

    // Every requested key appears in the result: "b" is a number and "c" is absent, and both read
    // as an empty text. Input that cannot be parsed gives an empty map instead, which is how a
    // caller can tell the two cases apart.
    void readJsonValues()
    {
        const auto values = MyDatabase::ReadJsonValues(QStringLiteral("{\"a\":\"x\",\"b\":5}"),
                                                       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QCOMPARE(values.value("a"), QStringLiteral("x"));
        QCOMPARE(values.value("b"), QString()); // not a text
        QVERIFY(values.contains("c"));
        QVERIFY(MyDatabase::ReadJsonValues(QString(), {QStringLiteral("a")}).isEmpty());
    }

    // ---- updater package ---------------------------------------------------

    void updaterPackage()
    {
        // The path lies in the temporary program folder set in initTestCase, so the file can be
        // created and deleted freely.
        const QString local = MyDatabase::UpdaterProgramPath();
        QCOMPARE(local, programDir.path() + QStringLiteral("/ZelUpdate"));
        QFile::remove(local);
        {
            // The inner block closes the file, which writes out its content before the store
            // computes the digest.
            QFile f(local);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("zelupdate fixture build 1\n");
        }
        const QString package = fixture(QStringLiteral("client_package_b64x3.txt"));
        QString path = QStringLiteral("keep"), md5 = QStringLiteral("keep"), url = QStringLiteral("keep");
        // Marker values: as long as these are unchanged, the call has not written to its outputs.
        qint64 size = -7;

        // Same digest as the local updater: nothing to fetch (the second,
        // different entry does not count).
        QVERIFY(!db->ParseUpdatePackage(package, path, md5, url, size));
        QCOMPARE(path, QStringLiteral("keep"));
        QCOMPARE(size, qint64(-7));

        // Only twice encoded: not readable.
        QVERIFY(QFile::remove(local));
        // With the local file gone, a readable package would return true, as the next call shows.
        // False here can therefore come only from the missing third layer of encoding.
        QVERIFY(!db->ParseUpdatePackage(fixture(QStringLiteral("client_package_b64x2.txt")), path, md5, url, size));
        QCOMPARE(path, QStringLiteral("keep"));

        // Missing locally: the listed entry comes back, backslash turned round.
        QVERIFY(db->ParseUpdatePackage(package, path, md5, url, size));
        QCOMPARE(path, QStringLiteral("bin/ZelUpdate"));
        QCOMPARE(md5, QStringLiteral("84692de6c2745c13c9dba25546d87fbc"));
        QCOMPARE(url, QStringLiteral("http://127.0.0.1:18630/download/ZelUpdate"));
        // The listed size equals the length of the fixture text written above, 26 bytes with the
        // line break.
        QCOMPARE(size, qint64(26));
    }

    // The expected value means "an updater has to be fetched". It is false both when the local
    // file matches and when the list gives nothing to check against. In the row with a folder,
    // four backslashes in the C++ text become two in the JSON and one in the path.
    void updaterPackageEdgeCases_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("localContent"); // "-" : no local file
        QTest::addColumn<bool>("differs");

        // The digest of an empty file carries the ending "-0", so an entry with that form counts
        // as equal to an empty local file.
        QTest::newRow("empty local file has the degenerate digest")
            << QByteArray("{\"client_package\":[{\"file_path\":\"ZelUpdate\",\"file_md5\":"
                          "\"d41d8cd98f00b204e9800998ecf8427e-0\",\"file_download\":\"u\",\"file_size\":0}]}")
            << QByteArray("") << false;
        QTest::newRow("digest differs")
            << QByteArray("{\"client_package\":[{\"file_path\":\"ZelUpdate\",\"file_md5\":\"abc\",\"file_size\":3}]}")
            << QByteArray("xyz") << true;
        // The same digits in lower case count as equal in a later row; in capitals they count as a
        // different file, and the updater is reported for fetching.
        QTest::newRow("digest compared case-sensitively")
            << QByteArray("{\"client_package\":[{\"file_path\":\"ZelUpdate\",\"file_md5\":"
                          "\"D16FB36F0911F878998C136191AF705E\",\"file_size\":3}]}")
            << QByteArray("xyz") << true;
        // The local file is missing here, which would normally mean a fetch. Without a digest a
        // download could not be checked afterwards, so the entry is passed over.
        QTest::newRow("entry without digest cannot be checked")
            << QByteArray("{\"client_package\":[{\"file_path\":\"ZelUpdate\",\"file_size\":3}]}") << QByteArray("-")
            << false;
        QTest::newRow("no updater listed")
            << QByteArray("{\"client_package\":[{\"file_path\":\"ZelSync\",\"file_md5\":\"abc\",\"file_size\":3}]}")
            << QByteArray("-") << false;
        // The list may name the updater in its Windows form; both forms mean the local updater.
        QTest::newRow("Windows entry form, digest differs")
            << QByteArray("{\"client_package\":[{\"file_path\":\"bin\\\\ZelUpdate.exe\",\"file_md5\":\"abc\",\"file_size\":3}]}")
            << QByteArray("xyz") << true;
        QTest::newRow("Windows entry form, same digest")
            << QByteArray("{\"client_package\":[{\"file_path\":\"ZelUpdate.exe\",\"file_md5\":"
                          "\"d16fb36f0911f878998c136191af705e\",\"file_size\":3}]}")
            << QByteArray("xyz") << false;
        QTest::newRow("Windows entry form, missing locally")
            << QByteArray("{\"client_package\":[{\"file_path\":\"ZelUpdate.exe\",\"file_md5\":\"abc\",\"file_size\":3}]}")
            << QByteArray("-") << true;
        // The file name has to match as a whole, so a longer name that begins with the updater's
        // is not taken for it.
        QTest::newRow("a name that only starts like the updater")
            << QByteArray("{\"client_package\":[{\"file_path\":\"ZelUpdate.exe.bak\",\"file_md5\":\"abc\",\"file_size\":3}]}")
            << QByteArray("-") << false;
        QTest::newRow("no list") << QByteArray("{\"files\":[]}") << QByteArray("-") << false;
    }

    void updaterPackageEdgeCases()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, localContent);
        QFETCH(bool, differs);
        const QString local = MyDatabase::UpdaterProgramPath();
        QFile::remove(local);
        // An empty content still creates a file, since opening for writing does that; "-" leaves
        // the path without one. These are separate cases, so the column cannot use an empty value
        // for "no file".
        if (localContent != "-") {
            QFile f(local);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(localContent);
        }
        QString path, md5, url;
        qint64 size = 0;
        QCOMPARE(db->ParseUpdatePackage(tripleBase64(json), path, md5, url, size), differs);
        if (differs) {
            // The listed entry comes back with "/" separators, whatever form it has.
            const QJsonObject entry = QJsonDocument::fromJson(json)
                                          .object().value(QStringLiteral("client_package")).toArray().first().toObject();
            QCOMPARE(path, entry.value(QStringLiteral("file_path")).toString().replace(QLatin1Char('\\'), QLatin1Char('/')));
            QCOMPARE(md5, entry.value(QStringLiteral("file_md5")).toString());
            // JSON numbers are read as doubles and converted to a 64-bit size for the comparison.
            QCOMPARE(size, qint64(entry.value(QStringLiteral("file_size")).toDouble()));
        }
        // Removed so that no later test finds a leftover updater in the program folder.
        QFile::remove(local);
    }

    // What the launch checks a freshly downloaded updater against.
    void updaterFileCheck()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ZelUpdate"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("zelupdate fixture build 1\n");
        }
        const QString md5 = QStringLiteral("84692de6c2745c13c9dba25546d87fbc");
        // Size and digest must both fit. The other calls each change one thing: a size off by one,
        // a different digest, an empty digest and a missing file. The empty digest must fail and
        // must not count as "no check wanted".
        QVERIFY(MyDatabase::CheckUpdaterFile(file, md5, 26));
        QVERIFY(!MyDatabase::CheckUpdaterFile(file, md5, 27));
        QVERIFY(!MyDatabase::CheckUpdaterFile(file, QStringLiteral("00000000000000000000000000000000"), 26));
        QVERIFY(!MyDatabase::CheckUpdaterFile(file, QString(), 26));
        QVERIFY(!MyDatabase::CheckUpdaterFile(dir.filePath(QStringLiteral("missing")), md5, 26));
    }

    // ---- file-type icons ------------------------------------------------------

    void suffixIconTable()
    {
        // Has to run before the tests that add suffixes: the count of 83 and the absence of ".tif"
        // describe the table as it is built, and addSuffixIcon relies on ".tif" being new.
        bool found = false;
        const QPixmap unknown = db->GetSuffixIcon(QStringLiteral("x.unknow"), found);
        QVERIFY(!unknown.isNull());
        const QMap<QString, QPixmap> table = icons->Icons();
        QCOMPARE(table.size(), 83);
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            QVERIFY2(!it.value().isNull(), qPrintable(it.key()));
            // Each suffix needs a picture of its own. One that equals the picture for unknown
            // types would mean the lookup had quietly fallen back.
            if (it.key() != QLatin1String(".unknow"))
                QVERIFY2(!sameImage(it.value(), unknown), qPrintable(it.key()));
        }
        QVERIFY(!icons->Icons().contains(".tif"));
    }

    // GetFileIcon lowers the suffix before the lookup, while GetSuffixIcon takes it as written, so
    // "Report.DOCX" gives the Word icon with the first and the unknown one with the second. The
    // suffix runs from the last dot, so "archive.tar.gzip" gives ".gzip".
    void suffixLookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("lowerCase"); // GetFileIcon instead of GetSuffixIcon
        QTest::addColumn<QString>("expected");

        QTest::newRow("file icon lowers the suffix") << "Report.DOCX" << true << ".docx";
        QTest::newRow("suffix icon is case-sensitive") << "Report.DOCX" << false << ".unknow";
        QTest::newRow("no dot") << "Makefile" << false << ".unknow";
        QTest::newRow("last dot counts") << "archive.tar.gzip" << false << ".gzip";
        QTest::newRow("unknown suffix") << "notes.xyz" << false << ".unknow";
        QTest::newRow("dashed suffix") << "app.ios-jx" << false << ".ios-jx";
    }

    void suffixLookup()
    {
        QFETCH(QString, name);
        QFETCH(bool, lowerCase);
        QFETCH(QString, expected);
        // Starts as false so that the check at the end proves the call set it. It becomes true
        // even for names that end up with the ".unknow" picture, so it does not tell whether the
        // suffix itself was in the table.
        bool found = false;
        const QPixmap icon = lowerCase ? db->GetFileIcon(name) : db->GetSuffixIcon(name, found);
        QVERIFY(sameImage(icon, icons->Icons().value(expected)));
        if (!lowerCase)
            QVERIFY(found);
    }

    void addSuffixIcon()
    {
        QTemporaryDir dir;
        const int before = icons->Icons().size();
        // With false as the second argument the file has to exist; a missing one leaves the table
        // as it was.
        db->AddSuffixIcon(dir.filePath(QStringLiteral("missing.abc")), false);
        QCOMPARE(icons->Icons().size(), before);

        // With true the suffix is added although no such file exists, and it takes the picture for
        // unknown types. A second file with the same suffix then leaves the entry unchanged.
        db->AddSuffixIcon(dir.filePath(QStringLiteral("a.tif")), true);
        QVERIFY(sameImage(icons->Icons().value(".tif"), icons->Icons().value(".unknow")));
        const QImage tif = icons->Icons().value(".tif").toImage();
        db->AddSuffixIcon(dir.filePath(QStringLiteral("b.tif")), true);
        QCOMPARE(icons->Icons().value(".tif").toImage(), tif);

        db->AddSuffixIcon(dir.filePath(QStringLiteral("noext")), true);
        // The one extra entry is ".tif". The name without a dot has no suffix to store and adds
        // nothing.
        QCOMPARE(icons->Icons().size(), before + 1);

        // This file is really created and closed first, because with false the icon is made from
        // an existing file. Its picture must not exceed 64 by 64 pixels.
        QFile msi(dir.filePath(QStringLiteral("setup.msi")));
        QVERIFY(msi.open(QIODevice::WriteOnly));
        msi.write("MZ");
        msi.close();
        db->AddSuffixIcon(msi.fileName(), false);
        QVERIFY(icons->Icons().contains(".msi"));
        const QPixmap icon = icons->Icons().value(".msi");
        QVERIFY(!icon.isNull());
        QVERIFY(icon.width() <= 64 && icon.height() <= 64);
    }

    // A watcher thread hands the path over; the icon is made on the GUI thread.
    void addSuffixIconFromWorker()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("clip.webm")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The lambda uses the local file object by reference, so the thread must finish before
        // this function returns; wait sees to that. Deleting a QThread that is still running would
        // abort the program, so the delete comes after it.
        QThread* worker = QThread::create([this, &f] { db->AddSuffixIcon(f.fileName(), false); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        // Pixmaps belong to the GUI thread, so the entry appears once this thread's event loop has
        // handled the handover. QTRY_VERIFY runs that loop while waiting; a plain check here could
        // come too early.
        QTRY_VERIFY(icons->Icons().contains(".webm"));
        QVERIFY(!icons->Icons().value(".webm").isNull());
    }
};

// QTEST_MAIN creates the application object that pixmaps and the event loop need. The moc file is
// included at the end because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestReaders)
#include "tst_readers.moc"
