/*
 * Puts the off Wi-Fi question to the user and holds each one until it is answered, replaced or the
 * prompt is destroyed. Both ways of asking go through ask(), which gives the localized texts to
 * the process-wide presenter with a closure that passes the pressed index to m_answer. The
 * receiver is expected to call answered() with the question it was given, which releases it here.
 */
#include "wifiprompt.h"

#include "languagemanager.h"
#include "systemlog.h"
#include "zpalertview.h"

namespace {

// The question as the UI kit's alert over the main window.
class AlertQuestion : public WifiQuestion {
public:
    explicit AlertQuestion(ZPAlertView* alert) : m_alert(alert) {}
    void dismissWithoutAction() override {
        AlertView* alert = m_alert.as<AlertView>();
        if (alert == nullptr) return;
        // Cleared before the dismissal, so that a click it reports finds no answer to call.
        alert->onClicked = nullptr;
        alert->dismissWithClickedButtonIndex(0, false);
    }

private:
    WeakView m_alert;
};

std::shared_ptr<WifiQuestion> showAlert(const std::string& title, const std::string& message,
                                        const std::string& cancelButton, const std::string& otherButton,
                                        std::function<void(int)> answer) {
    ZPAlertView* alert = new ZPAlertView(title, message, nullptr, cancelButton, {otherButton});
    alert->onClicked = [answer](AlertView&, int index) { answer(index); };
    alert->show();
    return std::make_shared<AlertQuestion>(alert);
}

WifiPrompt::QuestionPresenter& questionPresenter() {
    static WifiPrompt::QuestionPresenter presenter = showAlert;
    return presenter;
}

}  // namespace

void WifiPrompt::setPresenter(QuestionPresenter presenter) {
    questionPresenter() = presenter ? std::move(presenter) : showAlert;
}

WifiPrompt::~WifiPrompt() {
    for (const std::shared_ptr<WifiQuestion>& q : m_openQuestions) q->dismissWithoutAction();
    if (m_wifiAlert) m_wifiAlert->dismissWithoutAction();
}

void WifiPrompt::startWatch(ReachabilityUtil::StatusCallBack onStatus) {
    m_hasFirstPlay = true;
    m_reachUtil.reset(new ReachabilityUtil(std::move(onStatus)));
    // Started once m_reachUtil is set, so that a status call-back can already use reachUtil().
    m_reachUtil->startNotificate();
}

std::shared_ptr<WifiQuestion> WifiPrompt::ask() {
    const QuestionPresenter& presenter = questionPresenter();
    if (!presenter) {
        APPLOG("off wifi: no way to ask");
        return nullptr;
    }
    // Copied into the closure: an answer set later does not change a question already shown.
    Answer answer = m_answer;
    // The answer names its question through a shared slot filled below.
    std::shared_ptr<WifiQuestion*> self = std::make_shared<WifiQuestion*>(nullptr);
    std::shared_ptr<WifiQuestion> q =
        presenter(localizedLabel("messageTitle"), localizedMessage("notInWifi"), localizedLabel("stop"),
                  localizedLabel("continueWatch"), [answer, self](int index) {
                      if (answer) answer(*self, index);
                  });
    // Until this line the slot is null, so a presenter that answers before it returns reports a
    // null question.
    if (q) *self = q.get();
    return q;
}

void WifiPrompt::askOnChange() {
    std::shared_ptr<WifiQuestion> q = ask();
    if (q) m_openQuestions.push_back(q);
}

void WifiPrompt::askAgain() {
    if (m_wifiAlert) m_wifiAlert->dismissWithoutAction();
    m_wifiAlert = ask();
}

std::shared_ptr<WifiQuestion> WifiPrompt::answered(WifiQuestion* question) {
    // An answered question is no longer open.
    for (size_t i = 0; i < m_openQuestions.size(); ++i) {
        if (m_openQuestions[i].get() == question) {
            m_openQuestions.erase(m_openQuestions.begin() + i);
            break;
        }
    }
    std::shared_ptr<WifiQuestion> keep;
    // The swap empties m_wifiAlert, so a later askAgain() does not dismiss the answered question.
    // A null question must not match an empty m_wifiAlert.
    if (m_wifiAlert.get() == question && question != nullptr) keep.swap(m_wifiAlert);
    return keep;
}
