// VideoPlayer's Wi-Fi question: the Wi-Fi watch it starts at the first
// play, the questions on screen and how they are shown (QuestionPresenter,
// process-wide). The player decides when to ask and what an answer does.
//
// Main thread only.
#ifndef TAVIK_WIFIPROMPT_H
#define TAVIK_WIFIPROMPT_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reachabilityutil.h"

// A question shown to the user; the presenter decides how.
class WifiQuestion {
public:
    virtual ~WifiQuestion() {}
    // Closes the question at once, the way button 0 would, but the answer
    // is not called.
    virtual void dismissWithoutAction() = 0;
};

class WifiPrompt {
public:
    // Shows a question with a title, a message, the cancel button (index
    // 0) and one other button (index 1); `answer` gets the index pressed.
    typedef std::function<std::shared_ptr<WifiQuestion>(
        const std::string& title, const std::string& message, const std::string& cancelButton,
        const std::string& otherButton, std::function<void(int index)> answer)>
        QuestionPresenter;
    // Gets the question answered and the index pressed.
    typedef std::function<void(WifiQuestion* question, int index)> Answer;

    WifiPrompt() = default;
    // Takes every question it holds off the screen, unanswered.
    ~WifiPrompt();
    WifiPrompt(const WifiPrompt&) = delete;
    WifiPrompt& operator=(const WifiPrompt&) = delete;

    // How questions are shown (default, and when given an empty one: the
    // UI kit's alert over the main window).
    static void setPresenter(QuestionPresenter presenter);

    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    // Starts the Wi-Fi watch, which reports its changes to `onStatus`.
    void startWatch(ReachabilityUtil::StatusCallBack onStatus);
    // Asks on a status change; the question is held until answered.
    void askOnChange();
    // Asks on becoming active, in place of the question asked so before.
    void askAgain();
    // `question` was answered: no longer held. Returns it while it was the
    // becoming-active one, for the caller to keep through its action.
    std::shared_ptr<WifiQuestion> answered(WifiQuestion* question);

    // The watch was started (the first play).
    bool hasFirstPlay() const { return m_hasFirstPlay; }
    ReachabilityUtil* reachUtil() const { return m_reachUtil.get(); }
    // The question asked on becoming active, while on screen.
    WifiQuestion* wifiAlert() const { return m_wifiAlert.get(); }

private:
    std::shared_ptr<WifiQuestion> ask();

    Answer m_answer;
    bool m_hasFirstPlay = false;
    std::unique_ptr<ReachabilityUtil> m_reachUtil;
    std::shared_ptr<WifiQuestion> m_wifiAlert;
    // Questions shown on status changes (not kept in m_wifiAlert), held
    // until answered.
    std::vector<std::shared_ptr<WifiQuestion>> m_openQuestions;
};

#endif
