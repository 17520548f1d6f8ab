// A program that the MQTT tests start and kill: it runs one CMqttPublisher
// against 127.0.0.1:<port> with the test broker's login under the node id
// and topic given, prints "connected" once the broker has taken the
// connection, and runs until it is killed.
//   mqtt_publisher_child <port> <node id> <topic> [<software version>]
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "server/mqtt/mqtt_publisher.h"
#include "tests/support/mosquitto_broker.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5) return 2;
    ostrel::MqttOptions options;
    options.host = "127.0.0.1";
    options.port = std::atoi(argv[1]);
    options.user = ostrel::test::MosquittoBroker::kUser;
    options.password = ostrel::test::MosquittoBroker::kPassword;
    options.names.nodeId = argv[2];
    options.names.topic = argv[3];
    if (argc == 5) options.names.swVersion = argv[4];
    ostrel::CMqttPublisher publisher(options, [](const std::string& text, int) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    });
    publisher.Start();
    QTimer poll;
    bool told = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (told || !publisher.IsConnected()) return;
        told = true;
        std::printf("connected\n");
        std::fflush(stdout);
    });
    poll.start(10);
    return QCoreApplication::exec();
}
