// The sharing client and the usage-statistics client, as the application
// sees them.
//
// There is no messaging client on a Linux desktop, so the desktop sharing
// client answers every share with the platform's "not supported" failure
// (code -22003), after the share call returns. Tests install a client of
// their own (setShared) that records the content and scripts the result.
// The statistics client is a stand-in that sends nothing.
//
// Main thread only.
#ifndef TAVIK_SHARINGCLIENT_H
#define TAVIK_SHARINGCLIENT_H

#include <functional>
#include <memory>
#include <string>

struct ShareContent {
    std::string content;
    std::string defaultContent;
    std::string imageUrl;
    std::string title;
    std::string url;
    std::string description;
    int mediaType = 0;
};

class SharingClient {
public:
    enum { kShareTypeChat = 22, kShareTypeTimeline = 23 };
    enum { kStateSuccess = 1, kStateFail = 2 };
    enum { kErrorNotSupported = -22003 };
    // state, error code, error description.
    typedef std::function<void(int state, int code, const std::string& description)> Result;

    virtual ~SharingClient() {}
    virtual void registerApp(const std::string& appKey) = 0;
    virtual void connectPlatform(const std::string& appId, const std::string& appSecret) = 0;
    virtual void share(int shareType, const ShareContent& content, const Result& result) = 0;
    // The way back from the messaging platform; false: not ours.
    virtual bool handleOpenURL(const std::string& url) = 0;

    static SharingClient& shared();
    // Replaces the client in force (tests); null restores the desktop one.
    static void setShared(SharingClient* client);
};

// Reports every share as not supported.
class DesktopSharingClient : public SharingClient {
public:
    void registerApp(const std::string&) override {}
    void connectPlatform(const std::string&, const std::string&) override {}
    void share(int shareType, const ShareContent& content, const Result& result) override;
    bool handleOpenURL(const std::string&) override { return false; }
};

class StatisticsClient {
public:
    // Starts the client with its key, report policy and channel: nothing
    // is ever sent.
    static void start(const std::string& appKey, int reportPolicy, const std::string& channelId);
};

#endif
