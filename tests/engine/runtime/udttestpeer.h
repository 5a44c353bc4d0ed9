// The far side of the reliable UDP transport, for tests: an Endpoint the
// test scripts datagram by datagram, and a LossyPeer that runs a whole
// transfer with its own sender and receiver over a path that drops, repeats
// and reorders. Nothing here is shared with UDTSocket, so a fault in the
// transport fails a test instead of agreeing with itself. Plain POSIX UDP
// on 127.0.0.1; used from the test's own threads.
#ifndef TAVIK_TESTS_UDTTESTPEER_H
#define TAVIK_TESTS_UDTTESTPEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace udtpeer {

// Datagram: type (1), conversation id (2), sequence (2), acknowledgement (2),
// payload length (2), payload; integers least significant byte first.
enum { CONNECT = 0, CONNECT_OK = 1, DATA = 2, ACK = 3, DISCONNECT = 4 };
const int kHeader = 9;
const int kMaxPayload = 1391;

struct Dgram {
    int type = 0;
    uint16_t conv = 0;
    uint16_t seq = 0;
    uint16_t ack = 0;
    std::string payload;
};

inline void put16(std::string& s, uint16_t v) {
    s.push_back((char)(v & 0xff));
    s.push_back((char)(v >> 8));
}

inline uint16_t get16(const char* p) {
    return (uint16_t)((uint8_t)p[0] | ((uint8_t)p[1] << 8));
}

// `lengthField` < 0: the payload's own length.
inline std::string encode(const Dgram& d, int lengthField = -1) {
    std::string s;
    s.push_back((char)d.type);
    put16(s, d.conv);
    put16(s, d.seq);
    put16(s, d.ack);
    put16(s, (uint16_t)(lengthField < 0 ? (int)d.payload.size() : lengthField));
    return s + d.payload;
}

inline bool decode(const char* p, int n, Dgram* d) {
    if (n < kHeader) return false;
    uint16_t len = get16(p + 7);
    if (n != kHeader + len) return false;
    d->type = (uint8_t)p[0];
    d->conv = get16(p + 1);
    d->seq = get16(p + 3);
    d->ack = get16(p + 5);
    d->payload.assign(p + kHeader, len);
    return true;
}

inline uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// One UDP socket on 127.0.0.1, any port.
class Endpoint {
public:
    Endpoint() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopback();
        bind(m_fd, (struct sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(m_fd, (struct sockaddr*)&a, &len);
        m_port = ntohs(a.sin_port);
    }
    ~Endpoint() { close(m_fd); }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    uint16_t port() const { return m_port; }

    void sendRaw(const std::string& bytes, uint16_t toPort) {
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopback();
        a.sin_port = htons(toPort);
        sendto(m_fd, bytes.data(), bytes.size(), 0, (struct sockaddr*)&a, sizeof(a));
    }
    void send(const Dgram& d, uint16_t toPort) { sendRaw(encode(d), toPort); }

    // The next datagram within ms; false on time-out.
    bool recvRaw(std::string* bytes, int ms, uint16_t* fromPort = nullptr) {
        struct pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[2048];
        struct sockaddr_in a;
        socklen_t len = sizeof(a);
        ssize_t n = recvfrom(m_fd, buf, sizeof(buf), 0, (struct sockaddr*)&a, &len);
        if (n < 0) return false;
        bytes->assign(buf, n);
        if (fromPort != nullptr) *fromPort = ntohs(a.sin_port);
        return true;
    }
    // The next well-formed datagram within ms (malformed ones are skipped).
    bool recv(Dgram* d, int ms, uint16_t* fromPort = nullptr) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            std::string raw;
            if (!recvRaw(&raw, left > 0 ? left : 0, fromPort)) return false;
            if (decode(raw.data(), (int)raw.size(), d)) return true;
        }
    }
    // The next datagram of `type` within ms, skipping others.
    bool recvType(int type, Dgram* d, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0 || !recv(d, left)) return false;
            if (d->type == type) return true;
        }
    }
    // Everything that arrives until `ms` pass without a datagram.
    std::vector<Dgram> drain(int ms) {
        std::vector<Dgram> out;
        Dgram d;
        while (recv(&d, ms)) out.push_back(d);
        return out;
    }

private:
    int m_fd;
    uint16_t m_port;
};

// Faults the peer applies to the path, in both directions, from a fixed
// seed: loss (each direction), duplication and reordering (outgoing: a held
// datagram goes out after the next one).
struct PathFaults {
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;
    uint32_t seed = 1;
};

// A peer that accepts one CONNECT, then streams `outgoing` to the client
// (numbered from firstSeq) and collects `expectIncoming` bytes from it
// (whose first sequence is lastDelivered + 1), through a faulty path. Its
// own sender keeps up to 10 packets on the wire (the client holds 10) and
// resends after 30 ms: the test peer is impatient so that loss stays cheap.
class LossyPeer {
public:
    LossyPeer(const PathFaults& faults, std::string outgoing, uint16_t firstSeq, size_t expectIncoming,
              uint16_t lastDelivered)
        : m_faults(faults),
          m_rng(faults.seed),
          m_out(std::move(outgoing)),
          m_firstSeq(firstSeq),
          m_expectIn(expectIncoming),
          m_lastDelivered(lastDelivered) {}
    ~LossyPeer() { stop(); }

    uint16_t port() const { return m_ep.port(); }
    void start() { m_thread = std::thread([this] { run(); }); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    // Both directions finished: every outgoing packet acknowledged, every
    // expected byte received in order.
    bool complete() const { return m_complete; }
    std::string incoming() {
        std::lock_guard<std::mutex> g(m_mu);
        return m_in;
    }
    int dropped() const { return m_dropped; }
    int duplicated() const { return m_duplicated; }
    int reordered() const { return m_reordered; }

private:
    using Clock = std::chrono::steady_clock;

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }

    void out(const Dgram& d) {
        std::string bytes = encode(d);
        if (chance(m_faults.loss)) {
            m_dropped++;
            return;
        }
        int copies = chance(m_faults.duplicate) ? 2 : 1;
        if (copies == 2) m_duplicated++;
        if (m_held.empty() && chance(m_faults.reorder)) {
            m_reordered++;
            m_held = bytes;
            m_heldAt = Clock::now();
            return;
        }
        for (int i = 0; i < copies; ++i) m_ep.sendRaw(bytes, m_clientPort);
        flushHeld();
    }
    void flushHeld() {
        if (m_held.empty()) return;
        m_ep.sendRaw(m_held, m_clientPort);
        m_held.clear();
    }

    size_t packetCount() const { return (m_out.size() + kMaxPayload - 1) / kMaxPayload; }

    void sendPacket(size_t idx) {
        Dgram d;
        d.type = DATA;
        d.conv = m_conv;
        d.seq = (uint16_t)(m_firstSeq + idx);
        d.ack = m_lastDelivered;
        size_t off = idx * kMaxPayload;
        d.payload = m_out.substr(off, kMaxPayload);
        m_sentAt[idx] = Clock::now();
        out(d);
    }

    void sendAck() {
        Dgram a;
        a.type = ACK;
        a.conv = m_conv;
        a.ack = m_lastDelivered;
        out(a);
    }

    // Acknowledgement of our packets: everything up to `ack`, when it names
    // one that is on the wire.
    void onAck(uint16_t ack) {
        size_t inFlight = m_next - m_base;
        uint16_t d = (uint16_t)(ack - (uint16_t)(m_firstSeq + m_base));
        if (d < inFlight) m_base += d + 1;
    }

    // Receiver rule: k = seq - last delivered; 1..10 is stored, k = 1 also
    // delivers the run that follows and acknowledges; 0 or beyond the
    // window only acknowledges.
    void onData(const Dgram& d) {
        onAck(d.ack);
        uint16_t k = (uint16_t)(d.seq - m_lastDelivered);
        if (k == 0 || k > 10) {
            sendAck();
            return;
        }
        m_pending.emplace(d.seq, d.payload);
        if (k != 1) return;
        for (;;) {
            auto it = m_pending.find((uint16_t)(m_lastDelivered + 1));
            if (it == m_pending.end()) break;
            {
                std::lock_guard<std::mutex> g(m_mu);
                m_in += it->second;
            }
            m_lastDelivered = it->first;
            m_pending.erase(it);
        }
        sendAck();
    }

    void onDatagram(const Dgram& d, uint16_t from) {
        if (d.type == CONNECT) {
            m_conv = d.conv;
            m_clientPort = from;
            m_connected = true;
            Dgram ok;
            ok.type = CONNECT_OK;
            ok.conv = m_conv;
            out(ok);
            return;
        }
        if (!m_connected || from != m_clientPort || d.conv != m_conv) return;
        if (d.type == ACK) onAck(d.ack);
        if (d.type == DATA) onData(d);
    }

    void pump() {
        const size_t window = 10;
        while (m_next < packetCount() && m_next - m_base < window) sendPacket(m_next++);
        auto now = Clock::now();
        for (size_t i = m_base; i < m_next; ++i)
            if (now - m_sentAt[i] >= std::chrono::milliseconds(30)) sendPacket(i);
        if (!m_held.empty() && now - m_heldAt >= std::chrono::milliseconds(5)) flushHeld();
    }

    void run() {
        m_sentAt.resize(packetCount() + 1);
        while (!m_stop) {
            if (m_connected) pump();
            std::string raw;
            uint16_t from = 0;
            if (m_ep.recvRaw(&raw, 2, &from)) {
                Dgram d;
                if (chance(m_faults.loss)) {
                    m_dropped++;
                } else if (decode(raw.data(), (int)raw.size(), &d)) {
                    onDatagram(d, from);
                }
            }
            std::lock_guard<std::mutex> g(m_mu);
            if (m_connected && m_base == packetCount() && m_in.size() >= m_expectIn) m_complete = true;
        }
    }

    Endpoint m_ep;
    PathFaults m_faults;
    std::mt19937 m_rng;
    std::string m_out;
    uint16_t m_firstSeq;
    size_t m_expectIn;
    uint16_t m_lastDelivered;

    bool m_connected = false;
    uint16_t m_conv = 0;
    uint16_t m_clientPort = 0;
    size_t m_base = 0;  // oldest unacknowledged packet
    size_t m_next = 0;  // next packet never sent
    std::vector<Clock::time_point> m_sentAt;
    std::map<uint16_t, std::string> m_pending;
    std::string m_held;
    Clock::time_point m_heldAt;

    std::mutex m_mu;
    std::string m_in;
    std::atomic<bool> m_complete{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_duplicated{0};
    std::atomic<int> m_reordered{0};
    std::thread m_thread;
};

}  // namespace udtpeer

#endif
