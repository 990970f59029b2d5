#pragma once
// The four-box IPv4 address entry of the Set IP Address dialog and the set-up
// wizard. Each box holds up to three characters; a fourth one or a dot ends
// the box (its number is kept, 0 above 255) and moves on to the next box, the
// last box to the control that follows the entry.
#include <QFrame>
#include <QString>
#include <array>
#include <functional>

class QLabel;
class QLineEdit;

class IpAddressEntry : public QFrame {
    Q_OBJECT
public:
    explicit IpAddressEntry(QWidget *parent = nullptr); // the layout, ending with Clear

    // "0" in every box.
    void Clear();
    // The four box texts joined by ".", exactly as they stand.
    QString GetAddress() const;
    // The frame, the boxes and the dots together.
    void SetEnabled(bool enabled);
    // An empty text changes nothing; otherwise the parts before the first
    // three dots go into boxes 1 to 3 and the rest into box 4 (a text with
    // fewer dots fills the first boxes and empties the others).
    void SetAddress(const QString &text);

    // Runs after every change of a box's text.
    std::function<void()> OnChange;
    // The control that takes the focus from the last box (and on Enter).
    QWidget *NextControl = nullptr;

    std::array<QLineEdit *, 4> IPField {};
    std::array<QLabel *, 3> lblDot {};
    std::array<QString, 4> PreviousText;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fieldChanged(int i);
    void focusNext();
    bool m_inRule = false;
};
