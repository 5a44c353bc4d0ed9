// ProcCtrlCallback: the receiver of a ProcCtrlChannel's events (the engine
// worker in process-control mode).
//
// Engine thread only. A slot that closes or deletes the channel returns
// false (where it can), and the channel then touches nothing of itself.
#ifndef TAVIK_PROCCTRLCALLBACK_H
#define TAVIK_PROCCTRLCALLBACK_H

class JsonDocument;
class ProcCtrlChannel;

class ProcCtrlCallback {
public:
    virtual ~ProcCtrlCallback() {}

    // The connection to the master stands (an empty document), and again
    // for each greeting frame (type 0) with its document. False stops the
    // reading.
    virtual bool onCtrlConnected(ProcCtrlChannel* ch, JsonDocument* doc) {
        (void)ch;
        (void)doc;
        return true;
    }
    // The channel was closed: a read failure, the master's close, or a bad
    // frame header. It is not reconnected.
    virtual void onCtrlClosed(ProcCtrlChannel* ch) { (void)ch; }
    // A frame of a type other than 0 and 1 arrived while connected. False
    // stops the reading.
    virtual bool onCtrlMessage(ProcCtrlChannel* ch, int type, unsigned param, JsonDocument* doc) {
        (void)ch;
        (void)type;
        (void)param;
        (void)doc;
        return true;
    }
};

#endif
