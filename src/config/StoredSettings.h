#pragma once

#include <QString>

// What the launcher's settings file keeps: one field per row of the settings table
// (config/SettingsTable.h), named as the file's readers have always known them. The settings
// object holds the one live copy and changes it only by loading the file and through its named
// setters; every other part is handed a copy of the values it needs.
struct StoredSettings {
    // [accaunt]
    QString Login;
    QString NickName;
    QString UUID;
    // [web]; the defaults derive from WebSite.
    QString NewsLink;
    QString NewsType;
    QString RssLink;
    QString WebLink;
    QString SkinPath;
    // The Java runtime and the memory lists' positions of the settings page.
    QString JREPath;
    int JREPathId{};
    int MaxMemory{};
    int PermSize{};
    // The launch switches of the settings page.
    bool allowSoftwareOpenGL{};
    bool UseConcMarkSweepGC{};
    bool CMSIncrementalMode{};
    bool UseAdaptiveSizePolicy{};
    bool UseParNewGC{};
    bool CICompilerCountPerCPU{};
    bool TieredCompilation{};

    // Settings of our own, stored in section "application" after the documented keys.
    QString ServerHost;  // the account server's host name
    int ServerPort{};    // its port
    QString WebSite;     // the network's web site; the documented defaults derive from it
    QString DnsServer;   // empty: the system resolver
    int CodePage{};      // the ANSI code page of the wire, settings files and logs
    QString GameAccessToken;
    QString GameUUID;
    bool VerifyAll{};   // hash every file of a build at each synchronisation, ignoring the digest cache
    QString UpdateKey;  // the public key launcher releases are signed with (Base64)
    // Files of a download list fetched at once: the one in turn and those after it (1: one at a time).
    int DownloadConnections{};
    // The account server's connection inside TLS (docs/protocol.md); off: plain, as always.
    bool ServerTLS{};
    // The SHA-256 of the server's certificate to trust whoever signed it; empty: the system's store.
    QString ServerTLSPin;
};
