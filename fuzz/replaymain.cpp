// The fuzz targets' entry where libFuzzer is not linked in (GCC): every argument is an input
// file, fed once to the target. It replays a corpus or a found crash under any compiler, and
// lets the test command keep the targets compiling.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int unread = 0;
    for (int i = 1; i < argc; ++i) {
        std::FILE *file = std::fopen(argv[i], "rb");
        std::vector<uint8_t> input;
        if (file) {
            uint8_t block[4096];
            size_t n = 0;
            while ((n = std::fread(block, 1, sizeof block, file)) > 0)
                input.insert(input.end(), block, block + n);
        }
        if (!file || std::ferror(file)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            ++unread;
        } else {
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
        if (file)
            std::fclose(file);
    }
    return unread == 0 ? 0 : 1;
}
