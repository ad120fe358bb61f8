// The format chooser behind acmFormatChooseA: a modal dialog with the format families and,
// for the chosen family, every format the PCM source converts to.
//
// On OK the complete record and its two texts go into the caller's ACMFORMATCHOOSEA
// (AcmFillChoice); closing or cancelling reports ACMERR_CANCELED and leaves it alone.
#pragma once

#include "platform/msacm.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QDialogButtonBox;
class QLabel;

class AcmChooserDialog : public QDialog {
    Q_OBJECT
public:
    // Offers what AcmEnumConvertibleFormats gives for afc.pwfxEnum (with
    // ACM_FORMATENUMF_CONVERT; 16-bit PCM 44.1 kHz stereo when no source is named), starting
    // at the source format itself. The caller's title, the caller's window as owner.
    AcmChooserDialog(const ACMFORMATCHOOSEA& afc, QWidget* parent = nullptr);

    QComboBox* FamilyBox() const { return family_; }
    QComboBox* FormatBox() const { return format_; }
    // The choice now shown, or nullptr when the family offers none.
    const AcmFormatChoice* CurrentChoice() const;

private:
    void FillFormats(int familyIndex);

    std::vector<AcmFormatChoice> choices_;
    std::vector<std::vector<std::size_t>> byFamily_;  // indexes into choices_, per family
    QComboBox* family_ = nullptr;
    QComboBox* format_ = nullptr;
    QLabel* rate_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// The hook for AcmSetChooserHook: runs the dialog modally.
MMRESULT QtFormatChooser(ACMFORMATCHOOSEA& afc);
