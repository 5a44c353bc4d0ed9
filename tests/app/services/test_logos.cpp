// Channel logos through the image cache, against the simulated operator's
// logo files (PNG written by the simulator's own encoder): a good logo is
// decoded, every damaged answer keeps the placeholder (null), addresses
// other than http/https are never fetched, requests share downloads and a
// failure is not asked again at once. Opens loopback sockets: run inside
// scripts/netns.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "apiserver.h"
#include "appsettings.h"
#include "imagecache.h"
#include "manualclock.h"
#include "runcommand.h"
#include "runloop.h"
#include "simenvelope.h"
#include "systemlog.h"
#include "trickleserver.h"

namespace {

class LogoTest : public ::testing::Test {
protected:
    void SetUp() override {
        setAppClock(&clock_);
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
        SystemLog::setSink([](const std::string&) {});
        SimEnvelope::Keys keys;
        ASSERT_TRUE(SimEnvelope::keysFromAppSettings(&keys));
        server_.reset(new ApiServer(keys));
        ASSERT_TRUE(server_->start("127.0.0.1", 0));
        cache_.reset(new ImageCache());
    }
    void TearDown() override {
        cache_.reset();
        server_->stop();
        RunLoop::main().reset();
        setAppClock(nullptr);
        SystemLog::setSink(SystemLog::Sink());
    }
    std::string logoUrl(const std::string& id) { return server_->baseUrl() + "/logo/" + id + ".png"; }
    // Loads `url` and waits for the answer.
    ImageCache::ImagePtr load(const std::string& url) {
        bool done = false;
        ImageCache::ImagePtr got;
        cache_->loadImage(url, [&](const ImageCache::ImagePtr& image) {
            done = true;
            got = image;
        });
        // Generous: a loaded machine under the sanitizers is slow.
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return done; }, 90)) << url;
        return got;
    }
    static uint32_t pixel(const DecodedImage& image, int x, int y) { return image.pixels[(size_t)y * image.width + x]; }

    ManualClock clock_;
    std::unique_ptr<ApiServer> server_;
    std::unique_ptr<ImageCache> cache_;
};

TEST_F(LogoTest, AGoodLogoIsDecodedAndKept) {
    ImageCache::ImagePtr image = load(logoUrl("news1"));
    ASSERT_NE(nullptr, image);
    ASSERT_EQ(SimLogos::kSide, image->width);
    ASSERT_EQ(SimLogos::kSide, image->height);
    EXPECT_EQ(0xFF000000u | SimLogos::colourOf("news1"), pixel(*image, 2, 2)) << "the tile";
    EXPECT_EQ(0xFFF5F5F5u, pixel(*image, 25, 25)) << "the light square";
    EXPECT_EQ(image, cache_->cachedImage(logoUrl("news1")));
    EXPECT_EQ(image, load(logoUrl("news1")));
    EXPECT_EQ(1, cache_->downloadCount()) << "the second load comes from memory";
}

TEST_F(LogoTest, DamagedAnswersKeepThePlaceholder) {
    struct Case {
        SimLogos::Variant variant;
        const char* name;
    } cases[] = {
        {SimLogos::LOGOS_MISSING, "404"},
        {SimLogos::LOGOS_OVERSIZED, "body over 1 MiB"},
        {SimLogos::LOGOS_GIANT, "1500 x 1500 pixels in a small file"},
        {SimLogos::LOGOS_NOT_IMAGE, "HTML"},
    };
    int n = 0;
    for (const Case& c : cases) {
        server_->logos().setVariant(c.variant);
        std::string url = logoUrl("c" + std::to_string(n++));
        EXPECT_EQ(nullptr, load(url)) << c.name;
        EXPECT_EQ(nullptr, cache_->cachedImage(url)) << c.name;
    }
    EXPECT_EQ(4, cache_->downloadCount());
}

TEST_F(LogoTest, OnlyHttpAddressesAreFetched) {
    const char* refused[] = {"file:///etc/passwd", "ftp://127.0.0.1/logo.png", "/logo/news1.png", "",
                             "http://127.0.0.1/a b.png", "http://127.0.0.1/a\n.png"};
    for (const char* url : refused) {
        EXPECT_FALSE(ImageCache::isAllowedUrl(url)) << url;
        EXPECT_EQ(nullptr, load(url)) << url;
    }
    EXPECT_EQ(0, cache_->downloadCount());
    EXPECT_EQ(0, server_->logos().requestCount());
    EXPECT_TRUE(ImageCache::isAllowedUrl("HTTPS://127.0.0.1/logo/x.png"));
}

TEST_F(LogoTest, RequestsShareADownloadAndAFailureWaitsBeforeTheNextTry) {
    int answers = 0;
    int images = 0;
    for (int i = 0; i < 3; ++i) {
        cache_->loadImage(logoUrl("news2"), [&](const ImageCache::ImagePtr& image) {
            ++answers;
            if (image) ++images;
        });
    }
    uint64_t cancelled = cache_->loadImage(logoUrl("news2"), [&](const ImageCache::ImagePtr&) { ++answers; });
    cache_->cancel(cancelled);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return answers == 3; }, 90));
    RunLoop::main().runPending();
    EXPECT_EQ(3, answers) << "a cancelled request is not answered";
    EXPECT_EQ(3, images);
    EXPECT_EQ(1, server_->logos().requestCount());

    server_->logos().setVariant(SimLogos::LOGOS_MISSING);
    EXPECT_EQ(nullptr, load(logoUrl("news3")));
    server_->logos().setVariant(SimLogos::LOGOS_OK);
    EXPECT_EQ(nullptr, load(logoUrl("news3"))) << "not asked again at once";
    EXPECT_EQ(2, server_->logos().requestCount());
    clock_.advance((int64_t)(ImageCache::kRetrySeconds * 1000));
    EXPECT_NE(nullptr, load(logoUrl("news3"))) << "asked again later";
}

// A logo sent a byte at a time never stalls long enough for the idle
// limit; the download's deadline (logo_deadline_seconds) ends it.
TEST_F(LogoTest, ATrickledLogoEndsAtItsDeadline) {
    TrickleServer slow(100000, 300);
    ASSERT_GT(slow.port(), 0);
    AppSettings saved = appSettings();
    ASSERT_TRUE(setAppSetting("logo_deadline_seconds", "2"));
    EXPECT_EQ(nullptr, load(slow.url("/logo/slow.gif")));
    appSettings() = saved;
}

TEST(LogoDecodeTest, HeaderSizesAreCheckedBeforeDecoding) {
    std::string png = SimLogos::pngOf("x");
    int w = 0;
    int h = 0;
    ASSERT_TRUE(ImageCache::announcedSize(png, &w, &h));
    EXPECT_EQ(50, w);
    std::string error;
    EXPECT_NE(nullptr, ImageCache::decode(png, &error)) << error;

    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated header", png.substr(0, 20)},
        {"truncated data", png.substr(0, png.size() - 30)},
        {"wide", SimLogos::encodePng(ImageCache::kMaxSide + 1, 1, std::string((ImageCache::kMaxSide + 1) * 4, 'a'), 0)},
        {"zero height", SimLogos::encodePng(1, 0, std::string(), 0)},
        {"JPEG without a frame", std::string("\xFF\xD8\xFF\xD9", 4)},
        {"JPEG segment past the end", std::string("\xFF\xD8\xFF\xE0\x40\x00", 6)},
        {"empty", std::string()},
    };
    for (const Case& c : cases) EXPECT_EQ(nullptr, ImageCache::decode(c.bytes, &error)) << c.name;
}

// A GIF says its size in its header and again for every frame, and the
// decoder gives memory by the frame's: a 35-byte file announcing 50 x 50
// with a 65535 x 65535 frame is refused before any pixel is given memory.
// A PNG's chunks must all lie inside its bytes. Real images come from
// ImageMagick.
TEST(LogoDecodeTest, EveryGifFrameAndPngChunkIsCheckedBeforeDecoding) {
    std::string good = runCommand("convert -size 50x50 xc:red gif:- 2>/dev/null");
    ASSERT_EQ("GIF8", good.substr(0, 4)) << "ImageMagick missing: run scripts/setup";
    std::string error;
    ImageCache::ImagePtr image = ImageCache::decode(good, &error);
    ASSERT_NE(nullptr, image) << error;
    EXPECT_EQ(50, image->width);

    const std::string bomb(
        "GIF89a\x32\x00\x32\x00\x00\x00\x00"        // 50 x 50, no colour table
        "\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00"  // frame: 65535 x 65535
        "\x02\x08\x84\x8F\xA9\xCB\xED\x0F\xA3\x9C\x00\x3B",
        35);
    ASSERT_EQ(35u, bomb.size());
    // A second frame of 2000 x 2000 after a good first one.
    std::string second = good.substr(0, good.size() - 1) +
                         std::string("\x2C\x00\x00\x00\x00\xD0\x07\xD0\x07\x00\x02\x02\x4C\x01\x00\x3B", 16);
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    struct {
        const char* name;
        const std::string& bytes;
        const char* reason;
    } cases[] = {
        {"35-byte GIF with a huge frame", bomb, "GIF frame 1 is 65535 x 65535 pixels"},
        {"second frame too large", second, "GIF frame 2 is 2000 x 2000 pixels"},
    };
    for (auto& c : cases) {
        error.clear();
        EXPECT_EQ(nullptr, ImageCache::decode(c.bytes, &error)) << c.name;
        EXPECT_EQ(c.reason, error) << c.name;
    }
    // A PNG cut anywhere is refused before the decoder reads it: its
    // reader does not stop at the end of the bytes.
    std::string png = runCommand("convert -size 50x50 xc:red png:- 2>/dev/null");
    ASSERT_EQ("\x89PNG", png.substr(0, 4));
    ASSERT_NE(nullptr, ImageCache::decode(png, &error)) << error;
    for (size_t cut = 33; cut < png.size(); ++cut) {  // past the header chunk
        EXPECT_EQ(nullptr, ImageCache::decode(png.substr(0, cut), &error)) << cut;
        EXPECT_EQ("PNG chunks run past the end", error) << cut;
    }
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB of peak memory taken";
}

}  // namespace
