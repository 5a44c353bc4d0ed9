// The side panel against the simulated operator: a logon and the first
// guide from operator-sim's API and guide servers (OperatorFixture, manual
// clock), then a headless 1024 × 768 window with a coloured stand-in for
// the video, a full-size container view and the side panel at its right
// half, as the video container places it. The panel's calls to its
// surroundings are recorded.
//
// Tests using it open loopback sockets: run them inside scripts/netns.
#ifndef TAVIK_TEST_PANELFIXTURE_H
#define TAVIK_TEST_PANELFIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "../services/operatorfixture.h"
#include "commonuiparams.h"
#include "contentview.h"
#include "epgview.h"
#include "imagecache.h"
#include "liveproview.h"
#include "logoimageview.h"
#include "reminderstore.h"
#include "resourceimages.h"
#include "uitest.h"
#include "userdefaults.h"
#include "window.h"

class PanelFixture : public OperatorFixture {
protected:
    // The stand-in video colour: the panel's translucent layers darken it.
    static UIColor videoColour() { return UIColor::rgb255(40, 120, 80); }

    void SetUp() override {
        OperatorFixture::SetUp();
        // Each test starts on the start channel, not the one an earlier
        // test watched last.
        UserDefaults::standard().removeObject("Local_LATESTLIVEPRO");
        // Logos come from the API server's host, as operator-sim has it.
        logon().setLogoBase(api().baseUrl());
        beforeLogon();
        ASSERT_TRUE(logOn());
        installGeneratedImages();  // the logo placeholder among them
        m_window.reset(new Window(UISize(1024, 768), 1));
        m_window->setBackgroundColor(videoColour());
        CommonUIParams::shareInstance().startGlobalInitialize();
        CommonUIParams::shareInstance().handleFontSize();
        m_container = new View(UIRect(0, 0, 1024, 768));
        m_window->rootView()->addSubview(m_container);
    }
    void TearDown() override {
        m_window.reset();
        RunLoop::main().runPending();
        ViewTree::flushRemoved();
        OperatorFixture::TearDown();
    }
    // Changes to the operator's script before the logon.
    virtual void beforeLogon() {}
    // The logon through code 0; true when it ended so.
    virtual bool logOn() { return logonToReady(); }

    // Builds the side panel (the start channel plays at once).
    ContentView& buildPanel() { return buildPanel(UIRect(512, 0, 512, 768)); }
    ContentView& buildPanel(const UIRect& frame) {
        PanelHost host;
        host.handTap = [this] { ++m_handTaps; };
        host.setLoadingTxt = [this] { ++m_loadingShown; };
        host.playWithUrl = [this](const std::string& id) { m_played.push_back(id); };
        host.showToast = [this](bool success, const std::string& text) {
            m_toasts.push_back((success ? "ok: " : "error: ") + text);
        };
        m_panel = new ContentView(frame, m_container, host);
        m_container->addSubview(m_panel);
        return *m_panel;
    }
    // Waits until every logo the panel asked for arrived or failed.
    bool waitForLogos(int count) {
        return waitFor([&] {
            m_window->render();  // lays the rows out, which ask for logos
            int shown = 0;
            collectLogos(m_panel, &shown);
            return shown >= count;
        });
    }
    static void collectLogos(View* v, int* shown) {
        LogoImageView* logo = dynamic_cast<LogoImageView*>(v);
        if (logo != nullptr && logo->showsLogo()) ++*shown;
        for (View* s : v->subviews()) collectLogos(s, shown);
    }
    void render(const std::string& name) {
        m_window->render();
        std::string path = screensDir() + "/" + name + ".png";
        EXPECT_TRUE(m_window->savePng(path)) << path;
    }
    // A row's rectangle in window points.
    UIRect rowRect(TableView* table, int row, int section) {
        UIRect r = table->rectForRowAtIndexPath(IndexPath(row, section));
        UIPoint o = table->convertPointToWindow(r.origin);
        return UIRect(o.x, o.y, r.width(), r.height());
    }
    UIRect windowRect(View* v) {
        UIPoint o = v->convertPointToWindow(UIPoint(0, 0));
        return UIRect(o.x, o.y, v->frame().width(), v->frame().height());
    }
    void click(UIPoint p) {
        m_window->injectClick(p);
        // Clicks that might be the first of a double click wait 0.35 s.
        loop().advanceClock(m_clock, 400);
        loop().runPending();
    }
    // Pixels of a window rectangle that are near the colour.
    int countNear(const UIRect& r, int red, int green, int blue, int tolerance = 24) {
        int n = 0;
        for (int y = (int)r.minY(); y < (int)r.maxY(); ++y)
            for (int x = (int)r.minX(); x < (int)r.maxX(); ++x)
                if (pixelNear(m_window->pixelAt(x, y), red, green, blue, tolerance)) ++n;
        return n;
    }
    // The colour the video shows through `layers` black layers of the
    // given alphas.
    static Pixel throughBlack(std::initializer_list<float> alphas) {
        float k = 1;
        for (float a : alphas) k *= 1 - a;
        UIColor v = videoColour();
        Pixel p;
        p.r = (uint8_t)(v.r * 255 * k + 0.5f);
        p.g = (uint8_t)(v.g * 255 * k + 0.5f);
        p.b = (uint8_t)(v.b * 255 * k + 0.5f);
        return p;
    }

    std::unique_ptr<Window> m_window;
    View* m_container = nullptr;
    ContentView* m_panel = nullptr;
    int m_handTaps = 0;
    int m_loadingShown = 0;
    std::vector<std::string> m_played;
    std::vector<std::string> m_toasts;
};

#endif
