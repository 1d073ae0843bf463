#pragma once

#include <QLabel>
#include <initializer_list>

namespace corvalix::app {

// A screen's message line. Each kind has its own colour and its own drawn icon, so the kind never
// rests on colour alone; the text is always plain text. Assistive technology hears errors and
// warnings as alerts and the other kinds as status, with the kind as the description.
class StatusMessage : public QLabel {
    Q_OBJECT
public:
    // Error also covers locks: the screen cannot go on until the person acts.
    enum class Kind { Error, Warning, Success, Information, Progress };

    explicit StatusMessage(QWidget* parent = nullptr, int pixelSize = 14);

    // Shows `text` as `kind`; an empty text hides the line.
    void setMessage(Kind kind, const QString& text);
    void setKind(Kind kind);
    Kind kind() const { return m_kind; }

    // The kind of one of a screen's own texts: its confirmations, its work under way and its notes;
    // any other text is an error, since failures and locks come in many wordings.
    static Kind kindOf(const QString& text, std::initializer_list<const char*> success,
                       std::initializer_list<const char*> progress = {},
                       std::initializer_list<const char*> information = {});

    // The kind's colour and word ("Error", "Success", ...), also used by tests and the theme check.
    static QColor colour(Kind kind);
    static QString kindName(Kind kind);
    // The kind's icon at `size` pixels.
    static QPixmap icon(Kind kind, int size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    int iconSize() const;

    Kind m_kind = Kind::Error;
};

}  // namespace corvalix::app
