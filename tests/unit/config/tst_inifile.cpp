/*
 * Checks reading and writing of .ini text in memory: bytes go in through parse, values come out
 * through the read methods, changes go in through the write methods, and serialize gives the bytes
 * back. Two rules run through the cases: a profile that was not written to returns byte for byte,
 * and a write changes no more than the line it concerns. Most cases are table rows for name
 * matching, quotes, line ends and encodings. The ANSI code page is shared by the whole process, so
 * it is set back after each test.
 */
#include "TestHome.h"

#include "config/IniFile.h"
#include "platform/AnsiCodec.h"

#include <QTest>

namespace {

// The text occurs in none of the test profiles, so getting it back means that the key was not
// found, as opposed to found and empty.
const QString kMissing = QStringLiteral("<default>");

}  // namespace

class TestIniFile final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each row, even after a failure, so the code
    // page set by codePage1252RoundTrip cannot spill into the Windows-1251 cases.
    void cleanup() { platform::setAnsiCodePage(1251); }

    // Rows that expect kMissing are those where the key must not be found. The rest also fix what
    // is stripped from a value and what is kept.
    void readString_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        QTest::newRow("names ignore letter case") << QByteArray("[Web]\r\nNewsType=rss\r\n") << "wEB"
                                                  << "newstype"
                                                  << "rss";
        // The file has \xCA for the key's first letter and the lookup uses the small letter, so
        // case has to be ignored on decoded letters, not just on ASCII bytes.
        QTest::newRow("cyrillic names ignore letter case")
            << QByteArray("[\xD1\xE5\xF0\xE2\xE5\xF0]\r\n\xCA\xEB\xFE\xF7=v\r\n") << "СЕРВЕР"
            << "ключ"
            << "v";
        // Blanks and tabs go at the ends of the section name, the key and the value; the one
        // inside "a b" stays.
        QTest::newRow("blanks around names and value") << QByteArray("  [ web ]  \r\n\t key \t=  a b \t\r\n") << "web"
                                                       << "key"
                                                       << "a b";
        // Quotes are the way to keep blanks at the ends of a value, since what stands between them
        // is not trimmed.
        QTest::newRow("double quotes removed") << QByteArray("[s]\nk=\"  a b \"\n") << "s"
                                               << "k"
                                               << "  a b ";
        QTest::newRow("single quotes removed") << QByteArray("[s]\nk='x'\n") << "s"
                                               << "k"
                                               << "x";
        QTest::newRow("quotes around blanks") << QByteArray("[s]\nk=  \"x\"  \n") << "s"
                                              << "k"
                                              << "x";
        // A pair counts only if both ends are the same character.
        QTest::newRow("unmatched quotes kept") << QByteArray("[s]\nk=\"x'\n") << "s"
                                               << "k"
                                               << "\"x'";
        // A single quote mark cannot be its own partner, so a value of length one keeps it.
        QTest::newRow("lone quote kept") << QByteArray("[s]\nk=\"\n") << "s"
                                         << "k"
                                         << "\"";
        // The value starts with a letter, so the quotes do not enclose it and stay.
        QTest::newRow("inner quotes kept") << QByteArray("[s]\nk=a \"b\"\n") << "s"
                                           << "k"
                                           << "a \"b\"";
        // A key without a value is present: it reads as empty text, and hasKey is true for it.
        QTest::newRow("empty value is not the default") << QByteArray("[s]\nk=\n") << "s"
                                                        << "k"
                                                        << "";
        // The line is split at its first "=", and later ones belong to the value.
        QTest::newRow("value may hold =") << QByteArray("[s]\nk=a=b\n") << "s"
                                          << "k"
                                          << "a=b";
        // K repeats k because names ignore letter case, and the first of the two is the one read.
        QTest::newRow("first duplicate key wins") << QByteArray("[s]\nk=1\nK=2\n") << "s"
                                                  << "k"
                                                  << "1";
        QTest::newRow("first duplicate section wins") << QByteArray("[s]\nk=1\n[S]\nk=2\n") << "s"
                                                      << "k"
                                                      << "1";
        // Sections of the same name are not merged. j stands under the second [s], so it cannot be
        // found.
        QTest::newRow("later duplicate section never read") << QByteArray("[s]\nk=1\n[s]\nj=2\n") << "s"
                                                            << "j" << kMissing;
        // Lines above the first header belong to no section and cannot be reached by a lookup.
        QTest::newRow("key before any section") << QByteArray("k=1\r\n[s]\r\n") << "s"
                                                << "k" << kMissing;
        QTest::newRow("key of another section") << QByteArray("[a]\nk=1\n[b]\n") << "b"
                                                << "k" << kMissing;
        QTest::newRow("missing section") << QByteArray("[a]\nk=1\n") << "b"
                                         << "k" << kMissing;
        QTest::newRow("comment is not a key") << QByteArray("[s]\n;k=1\n") << "s"
                                              << "k" << kMissing;
        QTest::newRow("line without = is not a key") << QByteArray("[s]\nk\n") << "s"
                                                     << "k" << kMissing;
        QTest::newRow("garbage and binary bytes skipped")
            << QByteArray("[s]\n\x01\xFF garbage\n", 17).append('\0').append("\nk=v\n") << "s"
            << "k"
            << "v";
        // Without a closing bracket the line starts no section, so k still belongs to [s].
        QTest::newRow("unclosed bracket is not a section") << QByteArray("[s]\n[broken\nk=v\n") << "s"
                                                           << "k"
                                                           << "v";
        // In "[a]b]" the name ends at the second closing bracket, which gives "a]b".
        QTest::newRow("section name runs to the last bracket") << QByteArray("[a]b]\nk=v\n") << "a]b"
                                                               << "k"
                                                               << "v";
        QTest::newRow("CRLF file") << QByteArray("[s]\r\nk=v\r\n") << "s"
                                   << "k"
                                   << "v";
        QTest::newRow("LF file") << QByteArray("[s]\nk=v\n") << "s"
                                 << "k"
                                 << "v";
        QTest::newRow("no final line end") << QByteArray("[s]\r\nk=v") << "s"
                                           << "k"
                                           << "v";
        // The extra CR must not end up in the value.
        QTest::newRow("stray CR before line end") << QByteArray("[s]\r\nk=v\r\r\n") << "s"
                                                  << "k"
                                                  << "v";
        // A CR without LF is a line end of its own. Otherwise the value would run on into "Path=".
        QTest::newRow("lone CR ends a value") << QByteArray("[app]\rVersion=1.2.3\rPath=C:\\x\r") << "app"
                                              << "Version"
                                              << "1.2.3";
        QTest::newRow("key after a lone CR") << QByteArray("[app]\r\nVersion=1.2.3\rPath=C:\\x\r\n") << "app"
                                             << "Path"
                                             << "C:\\x";
        // This file has no LF at all and no final line end, yet both sections must be found and
        // kept apart.
        QTest::newRow("section after a lone CR") << QByteArray("[a]\rk=1\r[b]\rk=2") << "b"
                                                 << "k"
                                                 << "2";
        // 中 has no byte in Windows-1251, so it can come through only if the text is decoded as
        // UTF-16. The lookup also uses the other letter case.
        QTest::newRow("UTF-16LE file") << utf16le(QStringLiteral("[Сервер]\r\nключ=Вход 中\r\n")) << "сервер"
                                       << "КЛЮЧ"
                                       << "Вход 中";
        QTest::newRow("UTF-16LE file, first section on the first line")
            << utf16le(QStringLiteral("[accaunt]\r\nlogin=Игрок\r\n")) << "accaunt"
            << "login"
            << "Игрок";
        // The character beyond U+FFFF takes two UTF-16 units, and both must come through in order.
        QTest::newRow("UTF-16LE surrogate pair") << utf16le(QStringLiteral("[s]\nk=a\U0001F600b\n")) << "s"
                                                 << "k" << QStringLiteral("a\U0001F600b");
        // The three mark bytes must be taken off before the first line is looked at. If they
        // stayed, the line would not begin with a bracket and the section would be lost.
        QTest::newRow("UTF-8 file with its mark, first section on the first line")
            << (QByteArray("\xEF\xBB\xBF") + QStringLiteral("[accaunt]\r\nlogin=Игрок 中\r\n").toUtf8()) << "accaunt"
            << "login" << QStringLiteral("Игрок 中");
        QTest::newRow("UTF-8 file with its mark, Cyrillic section")
            << (QByteArray("\xEF\xBB\xBF") + QStringLiteral("[Сервер]\nключ=Вход\n").toUtf8()) << "сервер"
            << "КЛЮЧ" << QStringLiteral("Вход");
        // Bytes without a mark are read in the ANSI code page, here four bytes for four letters.
        QTest::newRow("windows-1251 value") << QByteArray("[s]\nk=\xC2\xF5\xEE\xE4\n") << "s"
                                            << "k"
                                            << "Вход";
    }
    void readString() {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        IniFile ini;
        ini.parse(file);
        QCOMPARE(ini.readString(section, key, kMissing), expected);
        // Reading and hasKey must agree: a value other than the default goes with a key that
        // exists, and the default with one that does not.
        QCOMPARE(ini.hasKey(section, key), expected != kMissing);
    }

    // A number must fill the whole text apart from blanks around it, and it has to fit in 32 bits.
    // Where ok is false, the 0 in the value column is a filler that is not checked.
    void parseInteger_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("decimal") << "12" << true << 12;
        QTest::newRow("negative") << "-5" << true << -5;
        QTest::newRow("plus sign") << "+7" << true << 7;
        QTest::newRow("blanks around") << " \t42 " << true << 42;
        QTest::newRow("digits then letters") << "12abc" << false << 0;
        QTest::newRow("digits, blank, digits") << "1 2" << false << 0;
        QTest::newRow("decimal fraction") << "1.5" << false << 0;
        QTest::newRow("digits then a comment") << "1 ; note" << false << 0;
        QTest::newRow("0x hex") << "0x1F" << true << 31;
        QTest::newRow("0X hex lower digits") << "0X1f" << true << 31;
        QTest::newRow("dollar hex") << "$1F" << true << 31;
        // The sign stands before the hex prefix: 10 in hex is 16, so the result is -16.
        QTest::newRow("negative dollar hex") << "-$10" << true << -16;
        QTest::newRow("hex with blanks around") << " 0x10\t" << true << 16;
        // Hex digits are taken as a 32-bit pattern, so eight F digits give -1, though decimal
        // 2147483648 is already too large.
        QTest::newRow("hex uses all 32 bits") << "0xFFFFFFFF" << true << -1;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        // The number after the minus does not fit in an int by itself, so it is written as a long
        // long and cast back.
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("too large") << "2147483648" << false << 0;
        QTest::newRow("hex too large") << "0x100000000" << false << 0;
        QTest::newRow("0x without hex digits") << "0xZZ" << false << 0;
        QTest::newRow("0x alone") << "0x" << false << 0;
        QTest::newRow("hex then letters") << "0x1G" << false << 0;
        // A leading 0 is no hex prefix. The digits are decimal, and the first f makes the text
        // invalid.
        QTest::newRow("0 then hex letters") << "0ff" << false << 0;
        QTest::newRow("word") << "abc" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("dollar only") << "$" << false << 0;
        QTest::newRow("blank after sign") << "- 5" << false << 0;
        // Characters that Unicode counts as digits are refused unless they are plain 0 to 9.
        QTest::newRow("fullwidth digits are not digits") << "１２" << false << 0;
    }
    void parseInteger() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const platform::Result<int> parsed = IniFile::parseInteger(text);
        QCOMPARE(parsed.ok(), ok);
        if (ok)
            QCOMPARE(*parsed, value);
        else
            QCOMPARE(parsed.error(), QStringLiteral("«%1» — не целое число").arg(text));
    }

    // The default of 77 occurs nowhere in the profile, so a result of 77 can only be the fallback.
    // "12abc" must not read as 12, and an empty value counts as no number.
    void readIntegerFallsBackToDefault() {
        IniFile ini;
        ini.parse("[s]\r\nword=abc\r\nquoted=\"5\"\r\npartial=12abc\r\nempty=\r\n");
        QCOMPARE(ini.readInteger("s", "word", 77), 77);
        QCOMPARE(ini.readInteger("s", "missing", 77), 77);
        QCOMPARE(ini.readInteger("s", "empty", 77), 77);
        // The quotes are taken off before the text is read as a number, so "5" in quotes still
        // gives 5.
        QCOMPARE(ini.readInteger("s", "quoted", 77), 5);
        QCOMPARE(ini.readInteger("s", "partial", 77), 77);
    }

    // A boolean is read as an integer, and any number but zero is true. Words are not understood,
    // so "true" with a default of false gives false. Where a number decides, def is the opposite
    // of the expected result, so that the default cannot pass for it.
    void readBool_data() {
        QTest::addColumn<QByteArray>("value");  // empty: the key is missing
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        QTest::newRow("0 is false") << QByteArray("0") << true << false;
        QTest::newRow("1 is true") << QByteArray("1") << false << true;
        QTest::newRow("2 is true") << QByteArray("2") << false << true;
        QTest::newRow("-1 is true") << QByteArray("-1") << false << true;
        QTest::newRow("hex zero is false") << QByteArray("0x0") << true << false;
        QTest::newRow("word reads the default true") << QByteArray("yes") << true << true;
        QTest::newRow("word reads the default false") << QByteArray("true") << false << false;
        QTest::newRow("hand-typed 0ff reads the default") << QByteArray("0ff") << true << true;
        QTest::newRow("0 with a comment reads the default") << QByteArray("0 ; off") << true << true;
        QTest::newRow("missing reads the default") << QByteArray() << true << true;
    }
    void readBool() {
        QFETCH(QByteArray, value);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        IniFile ini;
        // An empty value column builds a section without the key b, to reach the missing-key case.
        ini.parse(value.isEmpty() ? QByteArray("[s]\n") : "[s]\nb=" + value + "\n");
        QCOMPARE(ini.readBool("s", "b", def), expected);
    }

    // A settings file from an existing installation: only the written value may change.
    void replaceInPlaceKeepsEverythingElse() {
        // Collects what a rewrite could easily damage: a key above the first section, a blank
        // line, binary bytes, odd spacing, and a last line without a line end.
        const QByteArray before =
            "; written by hand\r\n"
            "stray=before any section\r\n"
            "[MainForm]\r\n"
            "Left=10\r\n"
            "\r\n"
            "[Web]\r\n"
            "  NEWSTYPE = old  \r\n"
            "\x01\x02 binary \xFF garbage\r\n"
            "news=http://x\r\n"
            "[application]\r\n"
            "maxmemory=3";
        QByteArray after = before;
        // The indent, the key's own spelling and the blanks around "=" stay. The blanks after the
        // old value go with it, so "= old  " becomes "= html".
        after.replace("  NEWSTYPE = old  ", "  NEWSTYPE = html");
        IniFile ini;
        ini.parse(before);
        ini.writeString("web", "NewsType", "html");
        QCOMPARE(ini.serialize(), after);
        // The written value can be read at once, without serializing and parsing again.
        QCOMPARE(ini.readString("web", "NewsType", kMissing), QStringLiteral("html"));
    }

    // Each row compares the complete bytes after a single write, so a changed neighbouring line
    // fails the test as surely as a wrong value.
    void write_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        // The new key follows the last key, x=1, and not the end of the section. The blank line
        // and the comment above [b] therefore stay with [b].
        QTest::newRow("new key after the section's last key")
            << QByteArray("[a]\r\nx=1\r\n\r\n; b follows\r\n[b]\r\ny=2\r\n") << "a"
            << "z"
            << "3" << QByteArray("[a]\r\nx=1\r\nz=3\r\n\r\n; b follows\r\n[b]\r\ny=2\r\n");
        // With no key to follow, the line goes directly under the header. The header keeps its own
        // spelling, though the write asked for "A".
        QTest::newRow("new key in a section without keys") << QByteArray("[a]\r\n\r\n[b]\r\n") << "A"
                                                           << "k"
                                                           << "v" << QByteArray("[a]\r\nk=v\r\n\r\n[b]\r\n");
        QTest::newRow("new section at the end") << QByteArray("[a]\r\nx=1\r\n") << "b"
                                                << "k"
                                                << "v" << QByteArray("[a]\r\nx=1\r\n[b]\r\nk=v\r\n");
        // The last line must get its line end first, or the new header would run on as "x=1[b]".
        QTest::newRow("new section after a last line without line end")
            << QByteArray("[a]\r\nx=1") << "b"
            << "k"
            << "v" << QByteArray("[a]\r\nx=1\r\n[b]\r\nk=v\r\n");
        QTest::newRow("new key after a last line without line end") << QByteArray("[a]\r\nx=1") << "a"
                                                                    << "k"
                                                                    << "v" << QByteArray("[a]\r\nx=1\r\nk=v\r\n");
        // An empty profile offers no line end to copy, so CR LF is used.
        QTest::newRow("empty file") << QByteArray() << "s"
                                    << "k"
                                    << "v" << QByteArray("[s]\r\nk=v\r\n");
        // New lines take the line end that the file already uses, here LF.
        QTest::newRow("LF file gets LF lines") << QByteArray("[a]\nx=1\n") << "a"
                                               << "y"
                                               << "2" << QByteArray("[a]\nx=1\ny=2\n");
        // The value ends at the lone CR. That CR stays in place, and Path on the line after it is
        // not touched.
        QTest::newRow("value before a lone CR replaced, next key kept")
            << QByteArray("[app]\r\nVersion=1.2.3\rPath=C:\\x\r\n") << "app"
            << "Version"
            << "2.0" << QByteArray("[app]\r\nVersion=2.0\rPath=C:\\x\r\n");
        QTest::newRow("CR file gets CR lines") << QByteArray("[a]\rx=1\r") << "a"
                                               << "y"
                                               << "2" << QByteArray("[a]\rx=1\ry=2\r");
        // The key above the first section has the same name but is not a match, so the section
        // gets a line of its own.
        QTest::newRow("key before any section is not the section's key")
            << QByteArray("k=old\r\n[s]\r\n") << "s"
            << "k"
            << "new" << QByteArray("k=old\r\n[s]\r\nk=new\r\n");
        // The first of two equal keys is changed because it is the one that reading returns.
        QTest::newRow("first duplicate key replaced") << QByteArray("[s]\r\nk=1\r\nk=2\r\n") << "s"
                                                      << "K"
                                                      << "9" << QByteArray("[s]\r\nk=9\r\nk=2\r\n");
        // The key goes into the first [s], although the later [S] already has one. Reading looks
        // at the first section alone, so a value written to the other could not be read back.
        QTest::newRow("first duplicate section written") << QByteArray("[s]\r\n[t]\r\n[S]\r\nk=1\r\n") << "s"
                                                         << "k"
                                                         << "2" << QByteArray("[s]\r\nk=2\r\n[t]\r\n[S]\r\nk=1\r\n");
        QTest::newRow("garbage and binary lines survive")
            << QByteArray("junk \xFF\xFE\r\n[s]\r\n\x01\x02\r\nk=1\r\n") << "s"
            << "k"
            << "2" << QByteArray("junk \xFF\xFE\r\n[s]\r\n\x01\x02\r\nk=2\r\n");
        // Reading trims blanks at the ends, so the writer puts quotes around such a value to keep
        // them.
        QTest::newRow("blanks around the value are quoted") << QByteArray("[s]\r\n") << "s"
                                                            << "k"
                                                            << " a " << QByteArray("[s]\r\nk=\" a \"\r\n");
        // Reading takes off one enclosing pair. The added double quotes are that pair, so the
        // single quotes belonging to the value come back.
        QTest::newRow("enclosing quotes are protected") << QByteArray("[s]\r\n") << "s"
                                                        << "k"
                                                        << "'x'" << QByteArray("[s]\r\nk=\"'x'\"\r\n");
        // CR and LF each become one blank, so CR LF leaves two and the later LF one. Without this
        // the value would add a section and a key to the file.
        QTest::newRow("line breaks cannot add lines") << QByteArray("[s]\r\n") << "s"
                                                      << "k"
                                                      << "a\r\n[evil]\nx=1" << QByteArray("[s]\r\nk=a  [evil] x=1\r\n");
        QTest::newRow("cyrillic value in windows-1251") << QByteArray("[s]\r\n") << "s"
                                                        << "k"
                                                        << "Вход" << QByteArray("[s]\r\nk=\xC2\xF5\xEE\xE4\r\n");
        // A character that the code page lacks is saved as a question mark, so this value does not
        // read back as it was written.
        QTest::newRow("unrepresentable character") << QByteArray("[s]\r\n") << "s"
                                                   << "k"
                                                   << "a中b" << QByteArray("[s]\r\nk=a?b\r\n");
    }
    void write() {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        IniFile ini;
        ini.parse(before);
        ini.writeString(section, key, value);
        QCOMPARE(ini.serialize(), after);
    }

    // Quoting on write and unquoting on read have to cancel out. The two columns differ in the
    // last row alone, where the line break cannot be stored and comes back as a blank.
    void writtenValueReadsBack_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank only") << "  "
                                    << "  ";
        QTest::newRow("leading blank") << " a"
                                       << " a";
        QTest::newRow("double quoted") << "\"q\""
                                       << "\"q\"";
        // A lone quote mark is the borderline case for the quoting rule: it has to come back as
        // one character, neither stripped nor doubled.
        QTest::newRow("single quote") << "'"
                                      << "'";
        QTest::newRow("equals and semicolon") << "a=b;c"
                                              << "a=b;c";
        QTest::newRow("brackets") << "[x]"
                                  << "[x]";
        QTest::newRow("cyrillic") << "Вход"
                                  << "Вход";
        QTest::newRow("line break becomes a blank") << "x\ny"
                                                    << "x y";
    }
    void writtenValueReadsBack() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        IniFile ini;
        ini.parse("[s]\r\nk=old\r\n");
        ini.writeString("s", "k", value);
        // A second object parses the serialized bytes, so the value cannot come from what the
        // first still holds in memory.
        IniFile reread;
        reread.parse(ini.serialize());
        QCOMPARE(reread.readString("s", "k", kMissing), expected);
    }

    // Writing works without a parse before it. The first write creates the section, the next ones
    // add their keys in the order of the calls, and booleans are stored as 1 and 0.
    void writeNumbers() {
        IniFile ini;
        ini.writeInteger("s", "i", -42);
        ini.writeBool("s", "t", true);
        ini.writeBool("s", "f", false);
        QCOMPARE(ini.serialize(), QByteArray("[s]\r\ni=-42\r\nt=1\r\nf=0\r\n"));
    }

    // The rows hold mixed line ends, broken encodings and files that are nothing but a mark. An
    // untouched profile has to return them as they were, with no line end evened out and no
    // character replaced.
    void untouchedProfileKeepsItsBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("CRLF") << QByteArray("[a]\r\nk=v\r\n");
        QTest::newRow("LF") << QByteArray("[a]\nk=v\n");
        QTest::newRow("mixed line ends") << QByteArray("[a]\nk=v\r\n\r\nx\n");
        // The explicit length carries the NULs into the array, where a plain literal would stop at
        // the first. The count of 10 takes in the literal's closing NUL as well.
        QTest::newRow("lone CR and NUL") << QByteArray("a\rb\n\0\0\n[s", 10);
        QTest::newRow("lone CR line ends") << QByteArray("[a]\rk=v\r\r\nx\n\r");
        QTest::newRow("UTF-16LE") << utf16le(QStringLiteral("; Юникод\r\n[a]\r\nk=Вход\rj=中\n"));
        // The three surrogates have no partner and the last byte is half a unit. Decoding such
        // text and encoding it again could not be trusted to give the same bytes.
        QTest::newRow("UTF-16LE, broken pair and odd length")
            << utf16le(QString(QChar(0xD800)) + QStringLiteral("[a]\r\nk=") + QChar(0xDC00) + QChar(0xD83D)) + 'x';
        QTest::newRow("UTF-16LE mark only") << QByteArray("\xFF\xFE");
        QTest::newRow("UTF-8 with its mark") << QByteArray("\xEF\xBB\xBF; \xD0\xAE\r\n[a]\r\nk=\xE4\xB8\xAD\n");
        // The mark promises UTF-8, but \xC2\xF5\xFF is not valid in it. The bytes must survive
        // even where they cannot be decoded.
        QTest::newRow("UTF-8 mark, then bytes that are no UTF-8") << QByteArray("\xEF\xBB\xBF[a]\nk=\xC2\xF5\xFF\n");
        QTest::newRow("UTF-8 mark only") << QByteArray("\xEF\xBB\xBF");
        QTest::newRow("blank lines only") << QByteArray("\n\n\r\n");
    }
    void untouchedProfileKeepsItsBytes() {
        QFETCH(QByteArray, bytes);
        IniFile ini;
        ini.parse(bytes);
        QCOMPARE(ini.serialize(), bytes);
    }

    // [B] repeats [b] in another letter case, so one entry is listed, with the spelling met first.
    // The order is that of the file, not the alphabet, and neither the key on top nor the unclosed
    // header adds a name.
    void sectionsInFileOrder() {
        IniFile ini;
        ini.parse("k=1\n[b]\n[A]\n[B]\n[broken\n");
        QCOMPARE(ini.sections(), QStringList({"b", "A"}));
        QVERIFY(ini.hasSection("a"));
        QVERIFY(!ini.hasSection("broken"));
    }

    // é is \xE9 in code page 1252 and does not exist in 1251, so the test fails if the writer
    // ignores the setting. Reading back needs the same page, as the file carries no mark that
    // tells which one was used.
    void codePage1252RoundTrip() {
        platform::setAnsiCodePage(1252);
        IniFile ini;
        ini.writeString("s", "k", "café");
        QCOMPARE(ini.serialize(), QByteArray("[s]\r\nk=caf\xE9\r\n"));
        IniFile reread;
        reread.parse(ini.serialize());
        QCOMPARE(reread.readString("s", "k", kMissing), QStringLiteral("café"));
    }

    // Found by the settings file fuzz target (tests/fixtures/fuzz/ini): in a file with the UTF-8
    // mark, a name that starts with the mark's bytes was listed without them, and the listed name
    // was then not found.
    void markInsideAUtf8FileBelongsToTheName() {
        IniFile ini;
        // The mark's bytes stand in three places. At the start of the file they tell the encoding
        // and are taken off; in the header and in the value they are the character U+FEFF and
        // belong to the text.
        ini.parse("\xEF\xBB\xBF[\xEF\xBB\xBF\tname]\r\nk=\xEF\xBB\xBFv\r\n");
        // U+FEFF must not be trimmed like a blank. If it were, the tab after it would stand at the
        // start of the name and go too, leaving "name", which is checked below to be no section.
        const QString name = QStringLiteral("\uFEFF\tname");
        QCOMPARE(ini.sections(), QStringList{name});
        QVERIFY(ini.hasSection(name));
        QVERIFY(!ini.hasSection(QStringLiteral("name")));
        QCOMPARE(ini.readString(name, "k", kMissing), QStringLiteral("\uFEFFv"));
        ini.writeString(name, "k", QStringLiteral("\uFEFFw"));
        // The write found the listed section again instead of adding a second one, and the mark at
        // the start is still there just once.
        QCOMPARE(ini.serialize(), QByteArray("\xEF\xBB\xBF[\xEF\xBB\xBF\tname]\r\nk=\xEF\xBB\xBFw\r\n"));
    }
};

// The cases need no display, so a main without a GUI is enough. The generated .moc file below
// belongs to the Q_OBJECT class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
