// UDTSocketEvent: the receiver of a UDTSocket's events. The owner of a
// socket derives from it and overrides what it needs.
//
// Engine thread only. Every slot may delete the socket that called it: the
// socket touches nothing of itself after an event (onDataIn and onCanWrite
// say so by returning false; after onConnected, onClosed and onError the
// socket's handler stops on its own).
#ifndef TAVIK_UDTSOCKETEVENT_H
#define TAVIK_UDTSOCKETEVENT_H

class UDTSocketEvent {
public:
    virtual ~UDTSocketEvent() {}

    // Bytes are readable and read notifications are on. Called again while
    // bytes remain and the previous call read some; false stops the calls
    // (return false after deleting the socket).
    virtual bool onDataIn() { return true; }
    // A send slot is free (while write notifications are on); false stops.
    virtual bool onCanWrite() { return true; }
    // The connect attempts ran out.
    virtual void onError() {}
    // The peer answered CONNECT.
    virtual void onConnected() {}
    // The peer sent DISCONNECT.
    virtual void onClosed() {}
};

#endif
