/*
 * Turns the settings, the page's unsaved values and a build's description into the paths and the
 * parameter string of a start. launchInputs gathers the values, launchFieldProblem tests them, and
 * BuildLaunchParams joins them without testing anything, so the test has to come first. The
 * build's clVersion decides which options appear. The test repeats those version and flag
 * conditions, so a change to one of the two functions needs the matching change in the other.
 */
#include "game/LaunchParams.h"

#include "config/MemoryLists.h"
#include "config/SettingsTable.h"
#include "platform/System.h"

namespace game {

// Reads the same table BuildLaunchParams walks, so a switch added there is on by default in both
// LaunchSettings and LaunchInputs.
QStringList allSwitches() {
    QStringList keys;
    for (const settings::Setting* sw : settings::launchSwitches())
        keys.append(QLatin1String(sw->key));
    return keys;
}

LaunchInputs launchInputs(const LaunchSettings& settings, const GameOptions& options, const QString& nickName) {
    LaunchInputs in;
    in.AppData = settings.AppData;
    in.AssetsPath = settings.AssetsPath;
    // The lists as the settings page builds them from the Java path box, whose text is the chosen
    // runtime.
    const bool large = memorylists::offersLargeSizes(settings.javaRuntime, settings.is64Bit);
    // MaxMemory and PermSize are positions, not sizes. Each must travel with the list it was
    // chosen from, since the same position in a list built for the other runtime kind could mean
    // another size.
    in.MaxMem = memorylists::maxMemSizes(large);
    in.MaxMemory = settings.MaxMemory;
    in.PermMem = memorylists::permSizes(large);
    in.PermSize = settings.PermSize;
    in.switchesOn = settings.switchesOn;
    in.useSystemProxies = options.useSystemProxies;
    in.AppKeys = options.AppKeys;
    in.NickName = nickName;
    in.GameAccessToken = settings.GameAccessToken;
    in.GameUUID = settings.GameUUID;
    return in;
}

// The data folder must come without a trailing '/': "/data" and "alpha" give "/data/alpha/", and
// gameFolder then gives "/data/alpha/.minecraft/".
QString buildFolder(const QString& appData, const TMinecraftServer& build) {
    return appData + u'/' + build.internalName + u'/';
}

QString gameFolder(const QString& appData, const TMinecraftServer& build) {
    return buildFolder(appData, build) + QStringLiteral(".minecraft/");
}

QString javaProgram(const QString& appData, bool is64Bit, const TMinecraftServer& build) {
    return platform::nativePath(appData + (is64Bit ? QStringLiteral("/java64/") : QStringLiteral("/java/")) +
                                build.JREVersion + QStringLiteral("/bin/") + platform::javaProgramName());
}

QString BuildLaunchParams(const TMinecraftServer& server, const LaunchInputs& in) {
    // Paths as the system writes them: the game's JVM gets backslashes on Windows.
    const auto native = [](const QString& path) { return platform::nativePath(path); };
    // R keeps its trailing separator, which the joins below rely on when they append ".minecraft"
    // directly.
    const QString R = native(buildFolder(in.AppData, server));
    const int v = server.clVersion;
    QString s = QStringLiteral(" -Dfml.ignoreInvalidMinecraftCertificates=true -Dfml.ignorePatchDiscrepancies=true ");

    // The table sets the order, not switchesOn, so a key listed twice there still adds its text
    // once and an unknown key adds nothing. No blank is added here, so the table's text has to
    // bring its own.
    for (const settings::Setting* sw : settings::launchSwitches())
        if (in.switchesOn.contains(QLatin1String(sw->key)))
            s += QLatin1String(sw->commandLine);
    // Goes in as typed and may hold several options; when empty it leaves just an extra blank. The
    // JVM takes the last of a repeated option, so the -Xmx below outranks one given here.
    s += in.AppKeys + u' ';
    s += QStringLiteral("-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump ");
    s += QStringLiteral("-Djava.net.preferIPv4Stack=true ");
    if (in.useSystemProxies)
        s += QStringLiteral("-Djava.net.useSystemProxies=true ");
    s += QStringLiteral("-Dfile.encoding=UTF-8 ");
    s += QStringLiteral("-Xms512m -Xmx") + memorylists::entryAt(in.MaxMem, in.MaxMemory) + u' ';
    s += QStringLiteral("-XX:PermSize=") + memorylists::entryAt(in.PermMem, in.PermSize) + u' ';
    s += QStringLiteral("-Xmn128M ");
    // Already holds the closing quote and the blank after it, so each of the three options below
    // only opens its quote.
    const QString natives = R + native(QStringLiteral(".minecraft/bin/natives")) + QStringLiteral("\" ");
    s += QStringLiteral("-Djava.library.path=\"") + natives;
    s += QStringLiteral("-Dorg.lwjgl.librarypath=\"") + natives;
    s += QStringLiteral("-Dnet.java.games.input.librarypath=\"") + natives;
    // Java itself expands the '*' to the jar files directly in that folder; the quotes keep a path
    // with blanks in one argument.
    s += QStringLiteral("-cp \"") + R + native(QStringLiteral(".minecraft/bin/*")) + platform::classPathSeparator() +
         QStringLiteral("\" ");

    // This form takes the player's name as its only argument, so none of the options below apply.
    if (v <= 152)
        return s + QStringLiteral("net.minecraft.client.Minecraft \"") + in.NickName + u'"';
    if (v > 1710)
        return s;

    // isvanila wins over a filled MainClass, which is then left out of the string and out of
    // launchFieldProblem's test.
    if (server.isvanila)
        s += QStringLiteral("net.minecraft.client.main.Main ");
    else if (!server.MainClass.isEmpty())
        s += server.MainClass + u' ';
    else
        s += QStringLiteral("net.minecraft.launchwrapper.Launch ");
    s += QStringLiteral("--username \"") + in.NickName + QStringLiteral("\" ");
    s += QStringLiteral("--version ") + server.assetsIndex + u' ';
    s += QStringLiteral("--gameDir \"") + R + QStringLiteral(".minecraft\" ");
    s += QStringLiteral("--assetsDir \"") + native(in.AssetsPath) + QStringLiteral("\" ");
    s += QStringLiteral("--assetIndex ") + server.assetsIndex + u' ';
    // The two version tests overlap on purpose of their limits: 164 gets only --session, 170 and
    // 171 get both forms, and 172 and later get only --uuid and --accessToken.
    if (v < 172)
        s += QStringLiteral("--session token:") + in.GameAccessToken + u':' + in.GameUUID + u' ';
    if (v >= 170) {
        s += QStringLiteral("--uuid ") + in.GameUUID + u' ';
        s += QStringLiteral("--accessToken ") + in.GameAccessToken + u' ';
    }
    s += QStringLiteral("--userProperties {} ");
    s += server.UserType == QLatin1String("mojang") ? QStringLiteral("--userType mojang ")
                                                    : QStringLiteral("--userType legacy ");
    if (!server.isCustomTweak) {
        // Versions compare as plain numbers, so 1710 counts as greater than 180 and needs its own
        // test: 172 and 1710 take the cpw class, 180 takes the net.minecraftforge one.
        s += v < 180 || v == 1710 ? QStringLiteral("--tweakClass cpw.mods.fml.common.launcher.FMLTweaker ")
                                  : QStringLiteral("--tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker ");
    } else if (!server.TweakClass.isEmpty()) {
        // A custom tweak with an empty class adds no --tweakClass at all.
        s += QStringLiteral("--tweakClass ") + server.TweakClass + u' ';
    }
    if (!server.VersionType.isEmpty())
        s += QStringLiteral("--versionType ") + server.VersionType + u' ';
    return s;
}

QString launchFieldProblem(const TMinecraftServer& server, const LaunchInputs& in) {
    const auto hasBlank = [](const QString& t) { return t.contains(u' ') || t.contains(u'\t'); };
    const auto hasQuote = [](const QString& t) { return t.contains(u'"'); };
    const int v = server.clVersion;
    // Matches the two early returns in BuildLaunchParams: false for 152 and 1711, true for 153 and
    // 1710. Values the string would not hold are replaced by empty texts below, which pass both
    // tests.
    const bool gameOptions = v > 152 && v <= 1710;
    // Between double quotes.
    const struct {
        const char* name;
        QString value;
    } quoted[] = {
        {"NickName", in.NickName},
        {"AppData", in.AppData},
        {"internalName", server.internalName},
        {"AssetsPath", gameOptions ? in.AssetsPath : QString()},
    };
    // Blanks are fine between quotes: the name A B passes, while A"B returns "NickName".
    for (const auto& f : quoted)
        if (hasQuote(f.value))
            return QLatin1String(f.name);
    // Bare, where the string holds them.
    const bool mainClass = gameOptions && !server.isvanila;
    // TweakClass enters the string only for a custom tweak, so a value left in it otherwise must
    // not stop the start.
    const bool tweak = gameOptions && server.isCustomTweak;
    // The two memory entries are tested for every version because they stand before the version
    // branches.
    const struct {
        const char* name;
        QString value;
    } bare[] = {
        {"MaxMem", memorylists::entryAt(in.MaxMem, in.MaxMemory)},
        {"PermSize", memorylists::entryAt(in.PermMem, in.PermSize)},
        {"MainClass", mainClass ? server.MainClass : QString()},
        {"assetsIndex", gameOptions ? server.assetsIndex : QString()},
        {"GameAccessToken", gameOptions ? in.GameAccessToken : QString()},
        {"GameUUID", gameOptions ? in.GameUUID : QString()},
        {"TweakClass", tweak ? server.TweakClass : QString()},
        {"VersionType", gameOptions ? server.VersionType : QString()},
    };
    for (const auto& f : bare)
        if (hasBlank(f.value) || hasQuote(f.value))
            return QLatin1String(f.name);
    return {};
}

}  // namespace game
