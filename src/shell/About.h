// The about window "Mivalto-关于我们": title, contact and thanks, the help page and a close
// button. Not modal and independent of the main window.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;

class About : public QDialog {
    Q_OBJECT
public:
    // Deleted when closed.
    explicit About(QWidget* parent = nullptr);

    // Shows the window centred on the screen; when it is already shown, brings it to the front.
    void ShowCentred();

    QLabel* lblTitle = nullptr;
    QLabel* lblContact = nullptr;     // "联系我们："
    QLabel* lblMaker = nullptr;       // the maker, after lblContact
    QLabel* lblThanks = nullptr;
    QLabel* lblHint = nullptr;
    QPushButton* Command2 = nullptr;  // "帮助(&H)"
    QPushButton* Command1 = nullptr;  // "确定", the default button
    QLabel* lblCustom = nullptr;
    QLabel* lblCopyright = nullptr;

    // Opens the help page bangzhu.htm with the desktop's handler; a page that is missing or
    // that nothing could open is said in a message box.
    void Command2_Click();

    // The help page's path: in the program's data folder (DataDirectory: PREFIX/share/mivalto
    // when installed, else beside the executable).
    static std::string HelpPagePath();
    // The user's message for a help page that nothing could open.
    static std::string HelpPageCannotOpenText(const std::string& page);

    static constexpr int kWidth = 278;
    static constexpr int kHeight = 199;
};
