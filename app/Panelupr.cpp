/*
 * Builds the settings dialog in code and switches its texts between three interface languages. The
 * constructor lays out the controls with built-in texts and then connects the events. On
 * activation the dialog takes the language index from the language file, and a click on
 * RadioGroup2 stores a changed index there. Both paths end in ReadINI, which turns the selected
 * index into a section name and passes that section's texts to the controls through a table of
 * getter and setter pairs. The other click handlers only enable dependent check boxes or open the
 * about box.
 */
#include "app/Panelupr.h"

#include "app/Abouts.h"
#include "app/languagefile.h"
#include "platform/forms/inifiles.h"

// Null until the code that creates the dialog assigns it; the constructor does not do so.
TBtnBottomDlg* BtnBottomDlg = nullptr;

namespace {

// Design texts, in Windows-1251.
const char* const kCaption =
    "\xCF\xE0\xED\xE5\xEB\xFC \xF3\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF "
    "\xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB  Snaprook";
const char* const kGroupBox1 =
    "\xC2\xE8\xE7\xF3\xE0\xEB\xFC\xED\xFB\xE5 \xEF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xFB";
const char* const kCheckBox1 = "\xC2\xE8\xE4\xE8\xEC\xE0\xFF \xF4\xEE\xF0\xEC\xE0";
const char* const kCheckBox2 =
    "\xD0\xE0\xE7\xE2\xE5\xF0\xED\xF3\xF2\xFC \xED\xE0 \xE2\xE5\xF1\xFC \xFD\xEA\xF0\xE0\xED";
const char* const kCheckBox4 =
    "\xC8\xE7\xEE\xE1\xF0\xE0\xE6\xE5\xED\xE8\xE5 \xF6\xE5\xED\xF2\xF0\xE0";
const char* const kCheckBox5 = "\xCC\xE0\xF1\xF8\xF2\xE0\xE1\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5";
const char* const kRadioGroup1 =
    "\xD3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE0 \xEF\xF0\xE8\xE5\xEC\xED\xE8\xEA\xE0 "
    "\xEE\xE1\xF0\xE0\xE7\xE0 \xFD\xEA\xF0\xE0\xED\xE0";
const char* const kGroupBox2 =
    "\xCF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xFB \xF4\xE0\xE9\xEB\xEE\xE2 \xE4\xEB\xFF "
    "\xE7\xE0\xEF\xE8\xF1\xE8 \xFD\xEA\xF0\xE0\xED\xEE\xE2";
const char* const kCheckBox3 =
    "\xC0\xE2\xF2\xEE\xE8\xED\xEA\xF0\xE5\xEC\xE5\xED\xF2 \xE8\xEC\xE5\xED\xE8 "
    "\xF4\xE0\xE9\xEB\xEE\xE2";
const char* const kRadioGroup2 = "\xDF\xE7\xFB\xEA \xE8\xED\xF2\xE5\xF0\xF4\xE5\xE9\xF1\xE0";
const char* const kLabel1 =
    "\xC8\xEC\xFF \xF4\xE0\xE9\xEB\xE0 \xE4\xEB\xFF \xEE\xE1\xF0\xE0\xE7\xE0 "
    "\xFD\xEA\xF0\xE0\xED\xE0 (\xF0\xE0\xF1\xF8\xE8\xF0\xE5\xED\xE8\xE5 \xED\xE5 "
    "\xE7\xE0\xE4\xE0\xE2\xE0\xF2\xFC)";
const char* const kDestinations[] = {
    "\xD4\xE0\xE9\xEB \xF4\xEE\xF0\xEC\xE0\xF2\xE0 .BMP",
    "\xD4\xE0\xE9\xEB \xF4\xEE\xF0\xEC\xE0\xF2\xE0 .JPEG",
    "\xCF\xF0\xE8\xED\xF2\xE5\xF0",
    "\xD2\xEE\xEB\xFC\xEA\xEE \xEE\xEA\xED\xEE \xF4\xEE\xF0\xEC\xFB",
};
// The position is also the number stored in the language file and decides the section ReadINI
// uses. Reordering the entries would make an already stored number select another language.
const char* const kLanguages[] = {
    "\xC0\xED\xE3\xEB\xE8\xE9\xF1\xEA\xE8\xE9",
    "\xC8\xF1\xEF\xE0\xED\xF1\xEA\xE8\xE9",
    "\xD0\xF3\xF1\xF1\xEA\xE8\xE9",
};

// The texts of the language file: each key with the control text it becomes.
struct LanguageText {
  const char* key;
  // Plain function pointers suffice because the control is fixed at compile time by the template
  // argument and the lambdas capture nothing. This also lets the whole table be constexpr.
  std::string (*get)(const TBtnBottomDlg&);
  void (*set)(TBtnBottomDlg&, const std::string&);
};

template <auto Control>
constexpr LanguageText CaptionOf(const char* key) {
  return {key, [](const TBtnBottomDlg& d) { return (d.*Control).Caption(); },
          [](TBtnBottomDlg& d, const std::string& text) { (d.*Control).SetCaption(text); }};
}

// Item must be an index that the constructor's SetItems calls create, 0 to 2 for RadioGroup2 and 0
// to 3 for RadioGroup1, as it is used here without a range check.
template <auto Group, int Item>
constexpr LanguageText ItemOf(const char* key) {
  return {key, [](const TBtnBottomDlg& d) { return (d.*Group).Items()[Item]; },
          [](TBtnBottomDlg& d, const std::string& text) { (d.*Group).SetItem(Item, text); }};
}

// In the order the texts are put into the controls.
constexpr LanguageText kLanguageTexts[] = {
    CaptionOf<&TBtnBottomDlg::RadioGroup2>("Caption2"),
    ItemOf<&TBtnBottomDlg::RadioGroup2, 0>("11"),
    ItemOf<&TBtnBottomDlg::RadioGroup2, 1>("21"),
    ItemOf<&TBtnBottomDlg::RadioGroup2, 2>("31"),
    CaptionOf<&TBtnBottomDlg::RadioGroup1>("Caption1"),
    ItemOf<&TBtnBottomDlg::RadioGroup1, cdBmpFile>("File"),
    ItemOf<&TBtnBottomDlg::RadioGroup1, cdJpegFile>("File1"),
    ItemOf<&TBtnBottomDlg::RadioGroup1, cdPrinter>("Printer"),
    ItemOf<&TBtnBottomDlg::RadioGroup1, cdMainWindowOnly>("Form"),
    CaptionOf<&TBtnBottomDlg::CheckBox1>("12"),
    CaptionOf<&TBtnBottomDlg::CheckBox2>("22"),
    CaptionOf<&TBtnBottomDlg::CheckBox3>("32"),
    CaptionOf<&TBtnBottomDlg::CheckBox4>("42"),
    CaptionOf<&TBtnBottomDlg::CheckBox5>("52"),
    CaptionOf<&TBtnBottomDlg::GroupBox1>("Caption5"),
    CaptionOf<&TBtnBottomDlg::GroupBox2>("Caption6"),
    CaptionOf<&TBtnBottomDlg::Label1>("Caption4"),
    {"Caption3", [](const TBtnBottomDlg& d) { return d.Caption(); },
     [](TBtnBottomDlg& d, const std::string& text) { d.SetCaption(text); }},
};

}  // namespace

// Members are constructed in the order the class declares them, not in the order of this list.
// GroupBox1 and GroupBox2 therefore have to be declared ahead of the check boxes that receive
// their addresses.
TBtnBottomDlg::TBtnBottomDlg(TComponent* owner)
    : TForm(owner, "TBtnBottomDlg"),
      OKBtn(this),
      CancelBtn(this),
      GroupBox1(this),
      CheckBox1(&GroupBox1),
      CheckBox2(&GroupBox1),
      CheckBox4(&GroupBox1),
      CheckBox5(&GroupBox1),
      RadioGroup1(this),
      GroupBox2(this),
      CheckBox3(&GroupBox2),
      RadioGroup2(this),
      Label1(this),
      Edit1(this),
      BitBtn1(this),
      BitBtn2(this) {
  SetCaption(kCaption);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(0);
  SetFormStyle(TFormStyle::fsStayOnTop);
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(393, 344);
  SetFont(TFont{"MS Sans Serif", -11, true, clBlack});

  // Bounds, caption and tab order of every control, as the form resource
  // has them. A tab order counts among the control's siblings.
  struct Row {
    // A reference, so the loop below changes the form's own member.
    TControl& control;
    int left, top, width, height;
    const char* caption;  // nullptr: none here (OK and Cancel take their kind's)
    int tabOrder;         // -1: none (the label takes no focus)
  };
  // The form's direct children use the tab orders 0 to 8 once each, starting with OKBtn at 0.
  // Inside GroupBox1 the count starts again, so CheckBox1 to CheckBox5 there have 0 to 3, and
  // CheckBox3 is 0 in GroupBox2.
  const Row rows[] = {
      {GroupBox1, 8, 8, 377, 65, kGroupBox1, 3},
      {CheckBox1, 8, 16, 177, 17, kCheckBox1, 0},
      {CheckBox2, 192, 16, 177, 17, kCheckBox2, 1},
      {CheckBox4, 8, 40, 169, 17, kCheckBox4, 2},
      {CheckBox5, 192, 40, 137, 17, kCheckBox5, 3},
      {RadioGroup1, 8, 80, 377, 65, kRadioGroup1, 4},
      {GroupBox2, 8, 152, 377, 49, kGroupBox2, 6},
      {CheckBox3, 16, 16, 337, 17, kCheckBox3, 0},
      {RadioGroup2, 8, 208, 377, 49, kRadioGroup2, 8},
      {Label1, 8, 264, 345, 13, kLabel1, -1},
      {Edit1, 8, 280, 377, 20, nullptr, 5},
      {BitBtn1, 8, 308, 77, 27, "Close", 1},
      {BitBtn2, 92, 308, 77, 27, "About", 7},
      {OKBtn, 224, 308, 77, 27, nullptr, 0},
      {CancelBtn, 308, 308, 77, 27, nullptr, 2},
  };
  for (const Row& r : rows) {
    r.control.SetBounds(r.left, r.top, r.width, r.height);
    if (r.caption != nullptr) r.control.SetCaption(r.caption);
    if (r.tabOrder >= 0) r.control.SetTabOrder(r.tabOrder);
  }

  // The options of the visible form wait for CheckBox1, the file counter
  // for a file destination.
  CheckBox3.SetChecked(true);
  for (TCheckBox* box : {&CheckBox2, &CheckBox4, &CheckBox5, &CheckBox3}) box->SetEnabled(false);

  RadioGroup1.SetColumns(2);
  RadioGroup1.SetItems({kDestinations[0], kDestinations[1], kDestinations[2], kDestinations[3]});
  // Belongs together with the disabled CheckBox3 above. RadioGroup1Click is not connected yet, so
  // a different starting destination means setting that state by hand as well.
  RadioGroup1.SetItemIndex(cdMainWindowOnly);
  RadioGroup2.SetColumns(3);
  RadioGroup2.SetItems({kLanguages[0], kLanguages[1], kLanguages[2]});
  // Provisional: FormActivate replaces it with the stored index.
  RadioGroup2.SetItemIndex(0);

  // The modal result closes the dialog without a click handler, and mrYes lets the caller tell
  // this button from OK and Cancel.
  BitBtn1.SetModalResult(mrYes);
  BitBtn1.SetDefault(true);
  BitBtn1.SetGlyph(":/icons/close.png");
  BitBtn2.SetGlyph(":/icons/about.png");
  OKBtn.SetKind(TBitBtnKind::bkOK);
  CancelBtn.SetKind(TBitBtnKind::bkCancel);
  for (TBitBtn* button : {&BitBtn1, &BitBtn2, &OKBtn, &CancelBtn})
    button->SetFont(TFont{"System", -11, true, clBlack});

  SetActiveControl(&OKBtn);

  // Events are wired after the design states, as the form resource does.
  OnActivate = [this](TObject* sender) { FormActivate(sender); };
  RadioGroup1.OnClick = [this](TObject* sender) { RadioGroup1Click(sender); };
  RadioGroup2.OnClick = [this](TObject* sender) { RadioGroup2Click(sender); };
  CheckBox1.OnClick = [this](TObject* sender) { CheckBox1Click(sender); };
  BitBtn2.OnClick = [this](TObject* sender) { BitBtn2Click(sender); };
}

// Gives 0, the first language, when the file holds no such entry. The number is returned as read,
// without a range check.
int TBtnBottomDlg::ReadLanguageIndex() {
  const TIniFile ini(LanguageFileName);
  return ini.ReadInteger("language", "param", 0);
}

void TBtnBottomDlg::FormActivate(TObject*) {
  // Has to come before ReadINI, which picks its section from the selected item.
  RadioGroup2.SetItemIndex(ReadLanguageIndex());
  ReadINI();
}

void TBtnBottomDlg::RadioGroup2Click(TObject*) {
  const int index = RadioGroup2.ItemIndex();
  // The choice is stored at once. An index the file already holds is not
  // written again, so that a read-only language file still gives its texts.
  if (ReadLanguageIndex() != index) {
    // Closed at the end of this block, before ReadINI opens the same file. With 0 stored and the
    // third item clicked, 2 is written and ReadINI then uses section "3".
    TIniFile ini(LanguageFileName);
    ini.WriteInteger("language", "param", index);
  }
  ReadINI();
}

void TBtnBottomDlg::RadioGroup1Click(TObject*) {
  // Only the enabled state changes; the check mark is kept while another destination is selected.
  CheckBox3.SetEnabled(IsFileDestination(RadioGroup1.ItemIndex()));
}

void TBtnBottomDlg::CheckBox1Click(TObject*) {
  // The three boxes keep their check marks while disabled, so the earlier choices reappear when
  // CheckBox1 is checked again.
  const bool visible = CheckBox1.Checked();
  CheckBox2.SetEnabled(visible);
  CheckBox4.SetEnabled(visible);
  CheckBox5.SetEnabled(visible);
}

void TBtnBottomDlg::BitBtn2Click(TObject*) {
  // AboutWin1 must already point to a created form.
  AboutWin1->ShowModal();
}

void TBtnBottomDlg::ReadINI() {
  std::string section;
  // Items count from 0 and sections from 1, so index 1 reads section "2".
  switch (RadioGroup2.ItemIndex()) {
    case 0:
      section = "1";
      break;
    case 1:
      section = "2";
      break;
    case 2:
      section = "3";
      break;
    default:
      return;  // no language selected: the texts stay
  }

  // One read of the file for all the texts; a text it lacks comes from the
  // prepared file shipped with the program.
  const LanguageTexts texts(LanguageFileName, PreparedLanguageFile());
  // The control's present text is fetched and handed to the lookup before the setter replaces it.
  // Edit1 and the four buttons have no row, so a language change leaves them as they are.
  for (const LanguageText& row : kLanguageTexts)
    row.set(*this, texts.Text(section, row.key, row.get(*this)));
}
