// An image view for channel logos: it shows the placeholder
// ("placeHolder_live") at once and the logo from the image cache when it
// arrives. Only the last address asked for counts: a row reused for
// another channel never shows the earlier channel's logo. A logo that
// cannot be had leaves the placeholder.
//
// Main thread only.
#ifndef TAVIK_LOGOIMAGEVIEW_H
#define TAVIK_LOGOIMAGEVIEW_H

#include <stdint.h>

#include <memory>
#include <string>

#include "imagecache.h"
#include "imageview.h"

class LogoImageView : public ImageView {
public:
    static const char* const kPlaceholderName;

    LogoImageView();
    explicit LogoImageView(const UIRect& frame);
    ~LogoImageView() override;

    // "logoServer" followed directly by the channel's "logo".
    void setLogoUrl(const std::string& url);
    // True once the logo itself is shown (not the placeholder).
    bool showsLogo() const { return m_showsLogo; }

    // An image of decoded pixels, one pixel per point.
    static Image imageFrom(const DecodedImage& decoded);
    static Image placeholder();

    const char* className() const override { return "LogoImageView"; }

private:
    void showPlaceholder();

    std::string m_url;
    uint64_t m_ticket;
    bool m_showsLogo;
    std::shared_ptr<bool> m_alive;
};

#endif
