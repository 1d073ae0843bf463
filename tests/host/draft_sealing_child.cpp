// Waits for one line on stdin, seals its argument's data under the recovery key of the given data
// folder and TPM, and prints the sealed record as hex. Two of these started together race to create
// the key.
#include "host/draft_sealing.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5) return 2;
    const std::string tcti = argv[1];
    const QString dataDirectory = QString::fromLocal8Bit(argv[2]);
    const std::string scope = argv[3];
    const QByteArray data(argv[4]);
    std::string go;
    std::getline(std::cin, go);
    try {
        corvalix::host::DraftSealing sealing(corvalix::host::SecurityConfig{tcti, dataDirectory});
        const QByteArray record = sealing.seal(corvalix::Json{{"scope", scope}, {"data", corvalix::bytesValue(data)}});
        std::printf("%s\n", record.toHex().constData());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
