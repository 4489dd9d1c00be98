#pragma once

#include <QByteArray>

// The connection's cipher: repeating-key XOR wrapped in Base64, and the keys built from port numbers
// and the seed. Keys and key texts are ASCII; they are kept as bytes because they only meet XOR.
namespace transport {

// Byte i of the data XOR byte (i mod k) of the key. An empty key leaves the data as it is.
QByteArray XorCrypt(const QByteArray& data, const QByteArray& key);

// Standard Base64 ("=" fill, one line). A byte of 0x80 or above is first read as a character of the
// ANSI code page and written as that character's code when below U+0100, as '?' otherwise.
QByteArray Base64Encode(const QByteArray& bytes);
// Inverse of Base64Encode. Characters outside the alphabet (and "=") are skipped, so the output of a
// wrong key still decodes to something. A decoded byte b of 0x80 or above becomes the ANSI byte of
// U+00bb, '?' where the code page has none.
QByteArray Base64Decode(const QByteArray& text);

// Base64Encode(XorCrypt(data, key)) and its inverse.
QByteArray Encipher(const QByteArray& data, const QByteArray& key);
QByteArray Decipher(const QByteArray& text, const QByteArray& key);

// The band (1-5) a selector value falls into.
int KeyBandOf(int selector);

// "Own s1 Peer s2 Peer s3 Own" and "Peer s1 Own s2 Own s3 Peer", with the separators of the selector's
// band and the numbers in decimal.
QByteArray BuildInKeyText(int selector, int peerPort, int own);
QByteArray BuildOutKeyText(int selector, int peerPort, int own);

// Base64Encode(text) enciphered with the hex dump of its own byte sum.
QByteArray MakeKey(const QByteArray& keyText);

struct TKeySet {
    QByteArray CryptIn;    // deciphers what arrives, band of selector 0
    QByteArray CryptOut;   // enciphers sends with algtype 1
    QByteArray CryptInC;   // deciphers what arrives, band of the selector
    QByteArray CryptOutC;  // enciphers sends with any other algtype
};
// `own` is the seed number when the caller has one, else its local port.
TKeySet DeriveKeys(int peerPort, int own, int selector);

}  // namespace transport
