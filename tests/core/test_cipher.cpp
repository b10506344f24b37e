// The token cipher against the openssl command line, and its failure paths.
#include "core/TokenCipher.h"
#include "core/ZelConfig.h"

#include <QProcess>
#include <QtTest>

namespace {

// openssl enc -aes-128-cbc of the bytes with the configured key and IV, Base64 on one line.
QString opensslEncrypt(const QByteArray& plain)
{
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("enc"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-base64"), QStringLiteral("-A"),
             QStringLiteral("-K"), QString::fromLatin1(Aes_Key().toHex()),
             QStringLiteral("-iv"), QString::fromLatin1(Aes_Iv().toHex())});
    p.write(plain);
    // Closing the write side gives openssl its end of input; without it the command would keep
    // waiting until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput().trimmed());
}

} // namespace

// Private slots run in the order declared here. A slot ending in _data supplies the rows for the
// test of the same name, and cleanup() runs after each row.
class TestCipher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void knownAnswers_data();
    void knownAnswers();
    void base64Decode_data();
    void base64Decode();
    void wrongKey();
    void malformedText_data();
    void malformedText();
};

void TestCipher::initTestCase()
{
    // A failure in initTestCase() skips the remaining tests, so a missing openssl shows up as one
    // clear message.
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("version")});
    QVERIFY2(p.waitForFinished(10000) && p.exitCode() == 0, "the openssl command is needed");
}

void TestCipher::cleanup()
{
    ZelConfig::clearOverrides();
}

void TestCipher::knownAnswers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base64Length");
    // Padding adds 1 to 16 bytes. Fifteen bytes become 16, which is 24 Base64 characters; sixteen
    // become 32, which is 44. A length of -1 leaves the size unchecked.
    QTest::newRow("empty: one block of padding") << QString() << 24;
    QTest::newRow("15 bytes: one block") << QStringLiteral("abcdefghijklmno") << 24;
    QTest::newRow("16 bytes: two blocks") << QStringLiteral("abcdefghijklmnop") << 44;
    QTest::newRow("Chinese text") << QStringLiteral("访问令牌：张三的Zel云盘") << -1;
    QTest::newRow("long token, no line breaks")
        << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.").repeated(20) << -1;
}

void TestCipher::knownAnswers()
{
    QFETCH(QString, text);
    QFETCH(int, base64Length);
    const QString expected = opensslEncrypt(text.toUtf8());
    // An empty result means openssl failed; without this check two failures would compare as
    // equal.
    QVERIFY(!expected.isEmpty());

    const QString mine = EncryptTokenString(text);
    QCOMPARE(mine, expected);
    QVERIFY(!mine.contains(QLatin1Char('\n')));
    if (base64Length >= 0)
        QCOMPARE(mine.size(), base64Length);

    QCOMPARE(DecryptTokenString(expected), text);
    QCOMPARE(AesDecryptFromText(expected), text.toUtf8());
}

void TestCipher::base64Decode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("full groups") << QStringLiteral("QUJDREVG") << QByteArray("ABCDEF");
    QTest::newRow("padded to two bytes") << QStringLiteral("QUI=") << QByteArray("AB");
    QTest::newRow("unpadded three chars") << QStringLiteral("QUI") << QByteArray("AB");
    // The last two characters carry 12 bits, of which 8 make the byte "D" and 4 are left over.
    QTest::newRow("unpadded two chars") << QStringLiteral("QUJDRA") << QByteArray("ABCD");
    QTest::newRow("line break ends the input") << QStringLiteral("QUJD\nREVG") << QByteArray("ABC");
    QTest::newRow("stops at first =") << QStringLiteral("QUI=QUJD") << QByteArray("AB");
    QTest::newRow("stops at foreign char") << QStringLiteral("QUJD*REVG") << QByteArray("ABC");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestCipher::base64Decode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Base64Decode(text), bytes);
    // Encoding back is compared only where the whole text was decoded. Rows that stop early, at a
    // line break, at "*" or at data after "=", cannot round-trip. Padding is stripped from both
    // sides because some rows leave it out.
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('*')) && !text.contains(QStringLiteral("=Q")))
        QCOMPARE(Base64Encode(bytes).remove(QLatin1Char('=')), QString(text).remove(QLatin1Char('=')));
}

void TestCipher::wrongKey()
{
    const QString token = QStringLiteral("refresh-token-0123456789");
    const QString cipher = EncryptTokenString(token);
    QVERIFY(!cipher.isEmpty());

    // Sixteen characters are a valid AES-128 key length, so the failure has to come from the
    // padding and not from the key size.
    ZelConfig::setOverride(QStringLiteral("aes_key"), QStringLiteral("WrongKeyWrongKey"));
    // Padding that does not check out is a failure, never plausible-looking bytes.
    QVERIFY(AesDecryptFromText(cipher).isEmpty());
    QVERIFY(DecryptTokenString(cipher).isEmpty());

    // Decrypting a text encrypted under another key gives nothing either.
    const QString other = EncryptTokenString(token);
    // other was made under the override; dropping the override brings back the configured key for
    // the decryption.
    ZelConfig::clearOverrides();
    QVERIFY(DecryptTokenString(other).isEmpty());

    // A key of the wrong length is refused rather than used.
    ZelConfig::setOverride(QStringLiteral("aes_key"), QStringLiteral("short"));
    QVERIFY(EncryptTokenString(token).isEmpty());
    QVERIFY(DecryptTokenString(cipher).isEmpty());
}

void TestCipher::malformedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("not Base64") << QStringLiteral("****");
    // Decodes to 6 bytes, less than the 16 of one AES block.
    QTest::newRow("not whole blocks") << QStringLiteral("QUJDREVG");
    // Seventeen bytes encrypt to 32, or 44 characters. The break after 30 characters leaves 22
    // whole bytes, which is not a multiple of 16.
    QTest::newRow("cut by a line break") << EncryptTokenString(QStringLiteral("abcdefghijklmnopq")).insert(30, QLatin1Char('\n'));
}

void TestCipher::malformedText()
{
    QFETCH(QString, text);
    QVERIFY(AesDecryptFromText(text).isEmpty());
    QVERIFY(DecryptTokenString(text).isEmpty());
}

QTEST_GUILESS_MAIN(TestCipher)
#include "test_cipher.moc"
