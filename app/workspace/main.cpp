#include "main.h"

#include "theme.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace corvalix::app {

void main(Engine* engine) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) applyTheme(*app);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    engine->setRootWidget(new CorvalixApp(engine));
}

CorvalixApp::CorvalixApp(Engine* engine, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromLatin1(kTitle));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Workspace(engine, this));
}

Workspace::Workspace(Engine*, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Corvalix"), this);
    QFont font = title->font();
    font.setPixelSize(28);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
}

}  // namespace corvalix::app
