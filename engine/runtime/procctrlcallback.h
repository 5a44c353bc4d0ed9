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

    // Called when the master first accepts us (empty document), then for
    // every greeting, i.e. type 0 frame, with its document. False stops
    // reading.
    virtual bool onCtrlConnected(ProcCtrlChannel* ch, JsonDocument* doc) {
        (void)ch;
        (void)doc;
        return true;
    }
    // The channel is gone for good: a read failed, the master hung up, or a
    // frame header made no sense. Nothing redials.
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
