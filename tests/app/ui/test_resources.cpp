// The drawn images: every name the screens load exists, the same code draws
// the same pixels, a bundle file of the same name wins, and "QR" is a real
// QR code of the download-page setting (read back by zbarimg).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "appsettings.h"
#include "bundle.h"
#include "resourceimages.h"
#include "runcommand.h"
#include "testfiles.h"
#include "uitest.h"

namespace {

// The download URL, the bundle's resource directory and the named-image cache are shared by the
// whole process, so TearDown resets them after each test, even one that an ASSERT ended early.
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedUrl = appSettings().downloadPageUrl;
        installGeneratedImages();
    }
    void TearDown() override {
        appSettings().downloadPageUrl = savedUrl;
        Bundle::main().setResourceDir("");
        Image::clearNamedCache();
    }
    std::string savedUrl;
};

// Sizes are compared first, which keeps the loop inside both images. The match is exact in all
// four channels, with no tolerance.
bool samePixels(const Image& a, const Image& b) {
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return false;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth(); ++x) {
            Pixel p = a.pixelAt(x, y), q = b.pixelAt(x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) return false;
        }
    return true;
}

TEST_F(ResourceTest, EveryNamedImageIsDrawnTheSameEachTime) {
    std::string dir = screensDir() + "/resources";
    runCommand("mkdir -p " + shellQuote(dir));
    for (const std::string& name : generatedImageNames()) {
        Image a = generateNamedImage(name);
        ASSERT_FALSE(a.isNull()) << name;
        Image b = generateNamedImage(name);
        EXPECT_TRUE(samePixels(a, b)) << name;
        int opaque = 0;
        // Every third pixel in each direction is enough: a 60 x 60 image gives 20 x 20 = 400
        // samples, of which at least 11 must have alpha above 200.
        for (int y = 0; y < a.pixelHeight(); y += 3)
            for (int x = 0; x < a.pixelWidth(); x += 3)
                if (a.pixelAt(x, y).a > 200) ++opaque;
        EXPECT_GT(opaque, 10) << name << " is empty";
        EXPECT_TRUE(a.savePng(dir + "/" + name + ".png")) << name;
    }
    // The loading frames differ from one another (the arc turns).
    EXPECT_FALSE(samePixels(generateNamedImage("L1"), generateNamedImage("L2")));
    // Near misses of real names must give a null image, not some default picture.
    for (const char* unknown : {"L0", "L19", "L1x", "direct_4", "direct_", "wifi", ""})
        EXPECT_TRUE(generateNamedImage(unknown).isNull()) << unknown;
    // Sizes the screens rely on.
    EXPECT_EQ(UISize(60, 60), generateNamedImage("L7").size());
    EXPECT_EQ(UISize(876, 820), generateNamedImage("direct_2").size());
    EXPECT_EQ(UISize(70, 30), generateNamedImage("wifi_on").size());
}

TEST_F(ResourceTest, QrCodeReadsBackAsTheDownloadPageSetting) {
    const char* urls[] = {"http://127.0.0.1:8688/install.html", "http://10.0.0.7:8688/install.html?from=qr"};
    for (const char* url : urls) {
        appSettings().downloadPageUrl = url;
        // The name "QR" stays the same while the setting changes, so an image cached in the first
        // pass could otherwise answer for the second URL.
        Image::clearNamedCache();
        Image qr = Image::named("QR");
        ASSERT_FALSE(qr.isNull());
        std::string path = screensDir() + "/qr.png";
        ASSERT_TRUE(qr.savePng(path));
        // With --raw, zbarimg prints the data without its symbology prefix; the line end it adds
        // is stripped before the comparison.
        std::string decoded = runCommand("zbarimg --raw -q " + shellQuote(path));
        while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) decoded.pop_back();
        EXPECT_EQ(url, decoded);
    }
}

TEST_F(ResourceTest, ABundleFileOfTheSameNameWins) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/tavik-res-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string dir = tmpl;
    // At scale 1 the file is 3 x 2 pixels, so a width of 3 below shows that the file was loaded.
    Image tiny = Image::blank(UISize(3, 2), 1);
    ASSERT_TRUE(tiny.savePng(dir + "/logo.png"));
    Bundle::main().setResourceDir(dir);
    Image::clearNamedCache();
    EXPECT_EQ(3, Image::named("logo").pixelWidth());
    EXPECT_EQ(UISize(60, 60), Image::named("L1").size()) << "other names are still drawn";
    runCommand("rm -rf " + shellQuote(dir));
}

}  // namespace
