// A stand-in for libFuzzer's main() in ordinary (gcc, sanitizer) builds:
// runs every file of the seed folder through the target, then mutated
// copies of them (bit flips, byte changes, cuts, repeats and splices, from
// a fixed seed) until the given seconds have passed. CTest runs each target
// this way for a few seconds; a long, coverage-guided run needs the
// TAVIK_FUZZ build (clang's libFuzzer) and scripts/fuzz.
//   fuzz_NAME SEED_DIR [SECONDS]
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

typedef std::vector<uint8_t> Bytes;

std::vector<Bytes> readSeeds(const std::string& dir) {
    std::vector<Bytes> seeds;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return seeds;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::ifstream f(dir + "/" + n, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return seeds;
}

Bytes mutate(const std::vector<Bytes>& seeds, std::mt19937& rng) {
    Bytes b = seeds[rng() % seeds.size()];
    int steps = 1 + (int)(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        size_t n = b.size();
        switch (rng() % 7) {
            case 0:  // flip a bit
                if (n > 0) b[rng() % n] ^= (uint8_t)(1u << (rng() % 8));
                break;
            case 1: {  // an interesting byte
                static const uint8_t kValues[] = {0, 1, 0x7f, 0x80, 0xff, '%', '/', '\r', '\n', ':', '&', '='};
                if (n > 0) b[rng() % n] = kValues[rng() % sizeof(kValues)];
                break;
            }
            case 2:  // cut the end
                if (n > 0) b.resize(rng() % n);
                break;
            case 3: {  // drop a run
                if (n < 2) break;
                size_t at = rng() % n, len = 1 + rng() % (n - at);
                b.erase(b.begin() + (long)at, b.begin() + (long)(at + len));
                break;
            }
            case 4: {  // repeat a run
                if (n == 0 || n > 65536) break;
                size_t at = rng() % n, len = 1 + rng() % (n - at);
                Bytes run(b.begin() + (long)at, b.begin() + (long)(at + len));
                b.insert(b.begin() + (long)(rng() % (n + 1)), run.begin(), run.end());
                break;
            }
            case 5: {  // splice in part of another seed
                const Bytes& o = seeds[rng() % seeds.size()];
                if (o.empty()) break;
                size_t at = rng() % o.size(), len = 1 + rng() % (o.size() - at);
                b.insert(b.begin() + (long)(n == 0 ? 0 : rng() % (n + 1)), o.begin() + (long)at,
                         o.begin() + (long)(at + len));
                break;
            }
            default:  // a random byte
                if (n > 0) b[rng() % n] = (uint8_t)rng();
                break;
        }
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SEED_DIR [SECONDS]\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<Bytes> seeds = readSeeds(argv[1]);
    if (seeds.empty()) {
        fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 2;
    }
    double seconds = argc > 2 ? atof(argv[2]) : 2.0;
    long runs = 0;
    for (const Bytes& s : seeds) {
        LLVMFuzzerTestOneInput(s.data(), s.size());
        runs++;
    }
    std::mt19937 rng(12345);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            Bytes b = mutate(seeds, rng);
            LLVMFuzzerTestOneInput(b.data(), b.size());
            runs++;
        }
    }
    printf("%s: %zu seeds, %ld runs\n", argv[0], seeds.size(), runs);
    return 0;
}
