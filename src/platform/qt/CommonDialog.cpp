#include "platform/qt/CommonDialog.h"

#include "platform/qt/QtWindowMap.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

// Takes the parts two at a time, so a last description without a pattern is dropped: "A|*.a|B"
// gives only "A (*.a)". An empty text splits into one empty part and gives an empty list.
QStringList CommonDialog::QtNameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')).trimmed();
        const QString& description = parts[i];
        // Qt reads the patterns from the last parentheses of the description.
        if (description.endsWith(QLatin1Char(')')) && description.contains(QLatin1Char('(')))
            result << description;
        else
            result << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return result;
}

void CommonDialog::ShowOpen(HWND owner) {
    QWidget* parent = QtWidgetForWindow(owner);
    if (parent != nullptr && !parent->isVisible()) parent = nullptr;
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("CommonDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = QtNameFilters(Filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!FileName.empty()) dialog.selectFile(QString::fromStdString(FileName));
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return;
    FileName = chosen.front().toStdString();
    // Qt's own dialog reads double quotes in the typed name as a list ("a" "b") and returns
    // one of its items; a quote is an ordinary character of a file name here, so such a name
    // is taken as typed, beside the folder the dialog shows. (A native dialog has no such
    // field and returns the name as typed already.)
    const auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit != nullptr && edit->text().contains(QLatin1Char('"')))
        FileName = QDir::cleanPath(dialog.directory().absoluteFilePath(edit->text())).toStdString();
}
