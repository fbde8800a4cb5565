// Klient - LAN messenger
//
// The floor for start-up, footprint and the answer to a click: a bare Qt
// Widgets program with one window of the station's size, a text box and a
// drop-down list where the station has its own. Once shown it answers
// search requests on port 8760, so that it is timed the way the station is.
#include <QApplication>
#include <QComboBox>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUdpSocket>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setGeometry(235, 377, 340, 314);
    QPlainTextEdit text(&window);
    text.setGeometry(8, 40, 317, 153);
    QComboBox list(&window);
    list.setGeometry(8, 208, 321, 21);
    for (int i = 0; i < 11; ++i)
        list.addItem(QStringLiteral("item %1").arg(i));
    QUdpSocket socket;
    QTimer::singleShot(0, &window, [&] {
        socket.bind(QHostAddress::AnyIPv4, 8760);
        QObject::connect(&socket, &QUdpSocket::readyRead, &window, [&] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                socket.writeDatagram(QByteArray::fromHex("01000000"), d.senderAddress(), 8760);
            }
        });
        text.appendPlainText(QStringLiteral("ready"));
    });
    window.show();
    return app.exec();
}
