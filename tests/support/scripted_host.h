// An in-process host on QTcpServer (127.0.0.1, port 0) that plays a login script. Each
// connection it accepts runs the same script from its first step; the steps run one after the
// other as far as they can, and a step that waits (for lines, or for time to pass) holds the
// rest back. It records every byte it received, so tests can assert the exact wire text.
//
// Encrypted text goes through the host's own small cipher (hostCrypt below), written apart
// from the program's, so a test that passes shows the two sides agree. Delays count on the
// tick source (Platform::tickCount), so they follow the virtual clock in tests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The link cipher as the host applies it: each byte XORed with key[pos] and key[pos + 1]
// (wrapping), pos moving on by one per byte. Applying it twice from the same pos gives the
// text back.
QByteArray hostCrypt(const QByteArray& key, int& pos, const QByteArray& text);

class ScriptedHost : public QObject {
public:
    ScriptedHost();
    ~ScriptedHost() override;

    quint16 port() const;
    QByteArray portText() const;

    // ---- Script steps ----
    // Waits until the connection has brought n CRs in all (counted in the decrypted view).
    ScriptedHost& expectLines(int n);
    // Sends bytes as they are.
    ScriptedHost& send(const QByteArray& bytes);
    // Sends text through the host's cipher under the current key (in clear while it has none).
    ScriptedHost& sendEncrypted(const QByteArray& text);
    // Sends the text through the cipher in pieces of the given sizes, waiting ms between them.
    ScriptedHost& sendEncryptedPieces(const QByteArray& text, QList<int> sizes, uint32_t gapMs);
    // Waits ms on the tick source.
    ScriptedHost& delay(uint32_t ms);
    // From here on both directions use this key; the running positions carry on.
    ScriptedHost& useKey(const QByteArray& key);
    // Closes the connection.
    ScriptedHost& closeConnection();
    // Sends `total` bytes of `fill` as fast as the client takes them, never holding more than
    // a little unsent; flooded() tells how far it got.
    ScriptedHost& flood(qint64 total, char fill);
    // Runs any code (for what the steps above do not cover).
    ScriptedHost& call(std::function<void()> fn);

    // ---- What happened (on the latest connection) ----
    int connectionCount() const { return m_connections; }
    const QByteArray& received() const { return m_received; }
    // received() with what came under a key decrypted.
    const QByteArray& receivedPlain() const { return m_plain; }
    // The client closed the connection (not the host's own closeConnection step).
    bool clientClosed() const { return m_clientClosed; }
    qint64 flooded() const { return m_flooded; }
    // True once every step has run.
    bool scriptDone() const;

    // Stops accepting connections (the port then refuses).
    void stopListening();

private:
    struct Step;
    void onNewConnection();
    void onReadyRead();
    void runSteps();
    // Queues more of the flood; true when this finished it.
    bool pumpFlood();

    std::unique_ptr<QTcpServer> m_server;
    QTcpSocket* m_conn = nullptr;
    QTimer* m_delayTimer = nullptr;
    QList<std::shared_ptr<Step>> m_steps;
    qsizetype m_next = 0;
    uint32_t m_stepStart = 0;
    bool m_stepStarted = false;
    QByteArray m_key;
    int m_txPos = 0;
    int m_rxPos = 0;
    QByteArray m_received;
    QByteArray m_plain;
    bool m_clientClosed = false;
    bool m_hostClosed = false;
    int m_connections = 0;
    qint64 m_floodLeft = 0;
    char m_floodFill = 0;
    qint64 m_flooded = 0;
};
