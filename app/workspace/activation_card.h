#pragma once

#include <QFrame>
#include <QString>
#include <functional>

namespace corvalix::app {

// A list card that is one button: a click anywhere on it, Enter or Space opens it, and assistive
// technology sees a single button named by the card's title (its texts and symbols are not separate
// elements). Without an action it is shown but cannot be pressed or focused.
class ActivationCard : public QFrame {
    Q_OBJECT
public:
    explicit ActivationCard(QString title, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    // Read after the name: the card's other lines and its state ("Completed", "Locked").
    void setDescription(QString description) { m_description = std::move(description); }
    const QString& description() const { return m_description; }
    void setAction(std::function<void()> action);
    bool activatable() const { return static_cast<bool>(m_action); }
    // Runs the action, if any.
    void activate();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString m_title;
    QString m_description;
    std::function<void()> m_action;
    bool m_pressed = false;
};

}  // namespace corvalix::app
