// Our profile-file reader and writer against Windows' own profile API, on the same files: every
// key that one side reads the other must read the same, and a file written by either side must
// read back the same through both.
#include "config/IniFile.h"
#include "platform/AnsiCodec.h"

#include <QTemporaryDir>
#include <QTest>

#include "platform/WindowsApi.h"

namespace {

const QString kMissing = QStringLiteral("<missing>");

std::wstring wide(const QString& s) {
    return s.toStdWString();
}

QString systemRead(const QString& file, const QString& section, const QString& key) {
    wchar_t buffer[4096];
    const DWORD n = GetPrivateProfileStringW(wide(section).c_str(), wide(key).c_str(), wide(kMissing).c_str(),
                                             buffer, DWORD(std::size(buffer)), wide(file).c_str());
    return QString::fromWCharArray(buffer, int(n));
}

// Every section and key the system sees in the file (the "all names" form of the call).
QList<QPair<QString, QString>> systemKeys(const QString& file) {
    QList<QPair<QString, QString>> keys;
    wchar_t sections[8192];
    const DWORD n = GetPrivateProfileSectionNamesW(sections, DWORD(std::size(sections)), wide(file).c_str());
    for (const QString& section : QString::fromWCharArray(sections, int(n)).split(QChar(0), Qt::SkipEmptyParts)) {
        wchar_t names[8192];
        const DWORD m = GetPrivateProfileStringW(wide(section).c_str(), nullptr, L"", names, DWORD(std::size(names)),
                                                 wide(file).c_str());
        for (const QString& key : QString::fromWCharArray(names, int(m)).split(QChar(0), Qt::SkipEmptyParts))
            keys.append({section, key});
    }
    return keys;
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

}  // namespace

class TestProfileApi final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The system reads an ANSI file in its own code page; ours must agree for the comparison.
        platform::setAnsiCodePage(int(GetACP()) == 1251 ? 1251 : 1252);
    }

    // A file as players' and operators' editors leave it: both sides read every key alike.
    void sameKeysRead_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("settings as written")
            << QByteArray("[accaunt]\r\nlogin=player\r\nNickName=Tide\r\nUUID=11111\r\n[web]\r\nnews=http://x/rss\r\n");
        QTest::newRow("names differ in letter case") << QByteArray("[Web]\r\nNewsType=rss\r\n[WEB]\r\nnewstype=html\r\n");
        QTest::newRow("duplicate keys, first wins") << QByteArray("[s]\r\nk=1\r\nK=2\r\n");
        QTest::newRow("blanks around names and values") << QByteArray("  [ s ]  \r\n\t key \t=  a b \t\r\n");
        QTest::newRow("quoted values") << QByteArray("[s]\r\na=\"  x \"\r\nb='y'\r\nc=\"z'\r\nd=p \"q\"\r\n");
        QTest::newRow("empty value and value with =") << QByteArray("[s]\r\nempty=\r\neq=a=b\r\n");
        QTest::newRow("comments and garbage") << QByteArray("; note\r\n[s]\r\n;k=hidden\r\ngarbage line\r\nk=v\r\n");
        QTest::newRow("keys before any section") << QByteArray("lost=1\r\n[s]\r\nk=v\r\n");
        QTest::newRow("LF and lone CR line ends") << QByteArray("[s]\nk=v\n[t]\rm=w\r");
        QTest::newRow("no line end at the end") << QByteArray("[s]\r\nk=v");
        QTest::newRow("UTF-16LE with its mark")
            << (QByteArray("\xFF\xFE", 2) +
                QByteArray(reinterpret_cast<const char*>(u"[сервер]\r\nключ=значение\r\n"), 2 * 24));
        QTest::newRow("section header with text after ]") << QByteArray("[s] trailing\r\nk=v\r\n");
    }
    void sameKeysRead() {
        QFETCH(QByteArray, file);
        const QString path = m_dir.filePath(QStringLiteral("read.ini"));
        writeBytes(path, file);
        IniFile ours(path);
        QVERIFY(ours.load().ok());
        const auto keys = systemKeys(path);
        QVERIFY(!keys.isEmpty());
        for (const auto& [section, key] : keys)
            QCOMPARE(ours.readString(section, key, kMissing), systemRead(path, section, key));
        // And every key we see, the system sees alike (a missing one reads as the default on both).
        for (const QString& section : ours.sections())
            for (const QString& key : {QStringLiteral("k"), QStringLiteral("key"), QStringLiteral("login")})
                QCOMPARE(systemRead(path, section, key), ours.readString(section, key, kMissing));
    }

    // What we write, the system reads as we meant it, and the other way round.
    void writtenFilesReadAlike() {
        const QString ourFile = m_dir.filePath(QStringLiteral("ours.ini"));
        const QString theirFile = m_dir.filePath(QStringLiteral("theirs.ini"));
        const struct {
            const char* section;
            const char* key;
            const char* value;
        } rows[] = {
            {"accaunt", "login", "player"},     {"accaunt", "NickName", "Tide Walker"},
            {"web", "news", "http://x/rss?a=b"}, {"application", "jrepath", "C:\\Program Files\\Java\\jre7\\bin\\javaw.exe"},
            {"MainForm", "Left", "-12"},         {"s", "blanks", "  both ends  "},
            {"s", "quoted", "\"already\""},      {"s", "empty", ""},
        };
        IniFile ours(ourFile);
        for (const auto& r : rows)
            ours.writeString(QLatin1String(r.section), QLatin1String(r.key), QLatin1String(r.value));
        QVERIFY(ours.save().ok());
        for (const auto& r : rows) {
            const QString section = QLatin1String(r.section), key = QLatin1String(r.key);
            QVERIFY2(WritePrivateProfileStringW(wide(section).c_str(), wide(key).c_str(),
                                                wide(QLatin1String(r.value)).c_str(), wide(theirFile).c_str()),
                     r.key);
        }
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, wide(theirFile).c_str());  // flush the cache
        IniFile theirs(theirFile);
        QVERIFY(theirs.load().ok());
        for (const auto& r : rows) {
            const QString section = QLatin1String(r.section), key = QLatin1String(r.key);
            const QString wanted = QLatin1String(r.value);
            QCOMPARE(systemRead(ourFile, section, key), wanted);
            QCOMPARE(ours.readString(section, key, kMissing), wanted);
            // The system drops the blanks around a value it wrote itself; both readers agree on that.
            QCOMPARE(theirs.readString(section, key, kMissing), systemRead(theirFile, section, key));
        }
        // A value changed in place by the system keeps the rest of our file as it was.
        QVERIFY(WritePrivateProfileStringW(L"accaunt", L"login", L"other", wide(ourFile).c_str()));
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, wide(ourFile).c_str());
        IniFile again(ourFile);
        QVERIFY(again.load().ok());
        QCOMPARE(again.readString(QStringLiteral("accaunt"), QStringLiteral("login"), kMissing), QStringLiteral("other"));
        for (const auto& r : rows)
            if (qstrcmp(r.key, "login") != 0)
                QCOMPARE(again.readString(QLatin1String(r.section), QLatin1String(r.key), kMissing),
                         QLatin1String(r.value));
    }

    // Decimal integers as the system's GetPrivateProfileInt reads them (it knows no "0x" form).
    void integersReadAlike_data() {
        QTest::addColumn<QByteArray>("text");
        for (const char* t : {"0", "1", "42", "-7", "  12  "})
            QTest::newRow(t) << QByteArray(t);
    }
    void integersReadAlike() {
        QFETCH(QByteArray, text);
        const QString path = m_dir.filePath(QStringLiteral("int.ini"));
        writeBytes(path, "[s]\r\nn=" + text + "\r\n");
        IniFile ours(path);
        QVERIFY(ours.load().ok());
        const UINT theirs = GetPrivateProfileIntW(L"s", L"n", 999, wide(path).c_str());
        QCOMPARE(ours.readInteger(QStringLiteral("s"), QStringLiteral("n"), 999), int(theirs));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestProfileApi)
#include "tst_profileapi.moc"
