// tidewrack-demo-pak: writes the demo builds' large resource archive, ocean.pak: 6 MiB of
// repeatable filler. The "reef" variant is the same archive with three regions of 64 KiB
// rewritten, as an operator changes a few textures between two builds, so that the launcher holding
// one version makes the other from it and the blocks it lacks.
//   tidewrack-demo-pak OUTPUT tide|reef
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kSize = 6u << 20;
constexpr std::size_t kRegion = 64u << 10;

void fill(std::vector<unsigned char>& bytes, std::size_t from, std::size_t size, std::uint64_t seed) {
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = from; i < from + size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, sizeof x);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 || (std::strcmp(argv[2], "tide") != 0 && std::strcmp(argv[2], "reef") != 0)) {
        std::fprintf(stderr, "usage: tidewrack-demo-pak OUTPUT tide|reef\n");
        return 2;
    }
    std::vector<unsigned char> bytes(kSize);
    fill(bytes, 0, kSize, 1);
    if (std::strcmp(argv[2], "reef") == 0)
        for (const std::size_t at : {std::size_t(1) << 20, std::size_t(3) << 20, kSize - kRegion})
            fill(bytes, at, kRegion, at);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
