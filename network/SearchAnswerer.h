// Klient - LAN messenger
#pragma once

#include "platform/net/TIdUDPServer.h"

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <vector>

// Answers the searches in a part the listening thread has just read, there
// and then, with one system call for the part, so that an answer never
// waits for the window (its line still does, in its turn). It answers only
// the plain case: a search from another station's port and an ordinary
// address; the rest is the window's to judge and answer, as it always was.
// An answer the system does not take at once (a full buffer, a refusal)
// goes to the window with its counter, to be sent as any other. The
// answers leave through the station's own answers' socket (a descriptor of
// its own of it), from the sending port, stamped with the station's one
// counter.
class SearchAnswerer
{
public:
    explicit SearchAnswerer(std::atomic<quint16> &counter) : m_counter(counter) {}
    ~SearchAnswerer();
    SearchAnswerer(const SearchAnswerer &) = delete;
    SearchAnswerer &operator=(const SearchAnswerer &) = delete;

    // The answers' socket to send through, a descriptor the answerer now
    // owns (-1: none), and the station's sending port, which it shares: a
    // search from that port is the station's own, for the window to judge.
    void Use(qintptr socket, quint16 port);

    // On the listening thread: answers what it can, and marks it answered.
    void Answer(std::vector<Platform::TIdUDPServer::Incoming> &part);

private:
    struct Reply
    {
        char bytes[4];
        quint32 address;  // network order
        Platform::TIdUDPServer::Incoming *search;
    };
    // The system's part: sending what it can of replies at once; what it
    // sends is marked answered.
    static void send(qintptr socket, std::vector<Reply> &replies);

    std::atomic<quint16> &m_counter;
    std::mutex m_mutex;  // the socket and its port, between their user and their replacer
    qintptr m_socket = -1;
    quint16 m_port = 0;
};
