// A stand-in for the demo game's javaw.exe on Windows, where Debian has no Java to start the real
// one: it answers the launcher's session handshake through the console exactly as the demo game
// does (tidewrack.demo.DemoGame), then reports what it got, and its own command line, on stdout.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace {

std::string option(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

void say(const std::string& line) {
    std::fputs((line + "\r\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string ask(const std::string& marker) {
    say(marker);
    char buffer[4096];
    if (!std::fgets(buffer, sizeof buffer, stdin))
        return "(no answer)";
    std::string answer = buffer;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    return answer;
}

std::string mods(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".jar")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

}  // namespace

int main(int argc, char** argv) {
    // Java writes its CR LF as it is; the C runtime's text mode would make it CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string user = option(argc, argv, "--username", "player");
    const std::string gameDir = option(argc, argv, "--gameDir", ".");
    const std::string login = ask("Start game dj");
    const std::string session = ask("Start session dj");
    const std::string account = ask("Start md5 dj");
    const std::string join = ask("Start joinserver djdemo-tide-1");
    say("Tidewrack demo game, Windows stand-in, player " + user);
    say("Game folder: " + gameDir);
    say("Mods switched on: " + mods(std::filesystem::path(gameDir) / "mods"));
    say("Login: " + login);
    say("Session: " + session);
    say("Account: " + account);
    say("Join demo-tide-1: " + join);
    const char* appdata = std::getenv("APPDATA");
    say(std::string("APPDATA: ") + (appdata ? appdata : "(none)"));
    char line[32768];
    const int n = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line, nullptr, nullptr);
    say(std::string("Command line: ") + (n > 0 ? line : "?"));
    return 0;
}
