/*
 * Builds a Qt file dialog from the Filter and FileName fields, runs it modally and writes the
 * chosen path back to FileName.
 */
#include "platform/qt/CommonDialog.h"

#include "platform/qt/QtWindowMap.h"

#include <QFileDialog>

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
    // A hidden owner is dropped, and the dialog then opens without a parent.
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
    // FileName keeps its old value unless a non-empty path comes back.
    if (!chosen.isEmpty() && !chosen.front().isEmpty()) FileName = chosen.front().toStdString();
}
