// The creator's collections view: the numbered ladder, the open collection's header with its
// toolbar, the two areas, and the create, edit and open flows.
#include "vorqa_uploader/screens/workspace/workspace_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/creator_file_manager.h"
#include "vorqa_uploader/screens/project_details_dialog.h"
#include "vorqa_uploader/screens/text_style.h"
#include "vorqa_uploader/screens/workspace/workspace_widgets.h"

namespace vorqa {
namespace {

// Runs `onResize` whenever the watched widget changes size.
class ResizeWatcher : public QObject {
public:
    // The watched widget is also the parent, so a watcher created with a bare `new` is deleted
    // with that widget and its callback cannot outlive it.
    ResizeWatcher(QWidget* watched, std::function<void()> onResize) : QObject(watched), onResize_(std::move(onResize))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The widget already has its new size when the event arrives, so the callback can read
        // width() directly. Returning false lets the widget handle the event as usual.
        if (event->type() == QEvent::Resize) onResize_();
        return false;
    }

private:
    std::function<void()> onResize_;
};

QPushButton* filledButton(const QString& icon, const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(ui::icon(icon, 18, ui::colors::onAccent), text, parent);
    button->setObjectName(name);
    // Style sheets evaluate a dynamic property when the widget is polished, so it is set here,
    // before the button is first shown.
    button->setProperty("filled", true);
    return button;
}

QPushButton* toolbarButton(const QString& icon, const QString& text, const QString& name, QWidget* parent)
{
    // An empty icon name makes a button with text alone and does not ask for an icon.
    auto* button = new QPushButton(icon.isEmpty() ? QIcon() : ui::icon(icon, 18), text, parent);
    button->setObjectName(name);
    return button;
}

std::int64_t sharingLimitOf(const UploaderWorkspacePtr& workspace)
{
    // Without a workspace the limit counts as 1.
    return workspace ? workspace->sharingLimit : 1;
}

} // namespace

// Builds the whole view without data and leaves the widgets that change in `ui_`.
// refreshProjects() fills them in from the current workspace and selection, so it can run only
// after this has finished.
QWidget* UploaderWorkspaceScreenState::_creatorProjects(UploaderWorkspacePtr)
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("collections-view"));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    ui_->ladder = new QWidget(view);
    ui_->ladder->setObjectName(QStringLiteral("collection-ladder"));
    auto* ladderColumn = new QVBoxLayout(ui_->ladder);
    ladderColumn->setContentsMargins(14, 18, 0, 0);
    auto* top = new QHBoxLayout;
    auto* label = new ui::PlainLabel(QStringLiteral("COLLECTIONS"), ui_->ladder);
    QFont font = label->font();
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    label->setFont(font);
    top->addWidget(label, 1);
    ui_->newCollection = new QPushButton(ui::icon(QStringLiteral("add"), 20, ui::colors::onAccent), QString(), ui_->ladder);
    ui_->newCollection->setObjectName(QStringLiteral("new-collection-button"));
    ui_->newCollection->setProperty("filled", true);
    ui_->newCollection->setToolTip(QStringLiteral("New collection"));
    ui_->newCollection->setAccessibleName(QStringLiteral("New collection"));
    // The click just starts the flow and returns. _addProject() checks for itself whether it may
    // run, so a second press while its dialog is open does nothing.
    connect(ui_->newCollection, &QPushButton::clicked, this, [this] { startDetached(_addProject()); });
    top->addWidget(ui_->newCollection);
    // The column has no right margin, so that the list reaches the divider; this gap keeps the
    // button away from it.
    top->addSpacing(12);
    ladderColumn->addLayout(top);
    ui_->ladderStack = new QStackedWidget(ui_->ladder);
    auto* empty = new ui::PlainLabel(QStringLiteral("No collections yet. Select + to create your first collection."),
                                     ui_->ladderStack);
    empty->setObjectName(QStringLiteral("ladder-empty"));
    empty->setWordWrap(true);
    empty->setAlignment(Qt::AlignCenter);
    setTextColor(empty, ui::colors::mutedText);
    // Page 0 of the stack. refreshProjects() chooses by index, so this text has to be added before
    // the scrolling list.
    ui_->ladderStack->addWidget(empty);
    auto* scroll = new QScrollArea(ui_->ladderStack);
    scroll->setObjectName(QStringLiteral("ladder-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    ui_->ladderList = new QVBoxLayout(list);
    ui_->ladderList->setContentsMargins(0, 0, 0, 0);
    ui_->ladderList->setSpacing(0);
    // The stretch stays last and pushes the entries to the top. New entries are inserted by index
    // in front of it.
    ui_->ladderList->addStretch(1);
    scroll->setWidget(list);
    ui_->ladderStack->addWidget(scroll);
    ladderColumn->addWidget(ui_->ladderStack, 1);
    row->addWidget(ui_->ladder);

    auto* divider = new QFrame(view);
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::outline.name()));
    row->addWidget(divider);

    ui_->panelStack = new QStackedWidget(view);
    ui_->panelStack->setObjectName(QStringLiteral("collection-panel"));
    ui_->emptyPanel = new QWidget(ui_->panelStack);
    ui_->emptyPanel->setObjectName(QStringLiteral("collection-create-prompt"));
    auto* prompt = new QVBoxLayout(ui_->emptyPanel);
    prompt->addStretch(1);
    auto* folder = new QLabel(ui_->emptyPanel);
    folder->setPixmap(ui::icon(QStringLiteral("create_new_folder"), 56, ui::colors::mutedText).pixmap(56, 56));
    prompt->addWidget(folder, 0, Qt::AlignHCenter);
    prompt->addWidget(new ui::PlainLabel(QStringLiteral("Create a collection to begin uploading."), ui_->emptyPanel), 0,
                      Qt::AlignHCenter);
    auto* create = filledButton(QStringLiteral("add"), QStringLiteral("New collection"),
                                QStringLiteral("panel-new-collection-button"), ui_->emptyPanel);
    connect(create, &QPushButton::clicked, this, [this] { startDetached(_addProject()); });
    prompt->addWidget(create, 0, Qt::AlignHCenter);
    prompt->addStretch(1);
    ui_->panelStack->addWidget(ui_->emptyPanel);
    // This call also creates the header, toolbar and area widgets that refreshProjects() writes
    // to.
    ui_->projectPanel = _projectPanel();
    ui_->panelStack->addWidget(ui_->projectPanel);
    // The panel takes whatever width is left beside the ladder, whose width refreshProjects()
    // fixes from the window's.
    row->addWidget(ui_->panelStack, 1);
    return view;
}

// Positions count from 0. With three entries, position 0 is marked as the first and position 2 as
// the last; a single entry is both.
QWidget* UploaderWorkspaceScreenState::_projectLadderItem(UploaderProject project, int position, int count)
{
    auto* item = new LadderItem;
    item->setObjectName(QStringLiteral("ladder-item-") + project.id);
    item->setEntry(ladderNumber(position), project.name, ladderSubtitle(project), position == 0, position == count - 1);
    item->setSelected(_selectedProject && _selectedProject->id == project.id);
    // The entry outlives reloads: a tap opens the collection as the newest snapshot lists it.
    item->setProperty("projectId", project.id);
    connect(item, &QAbstractButton::clicked, this, [this, item, project] {
        const QString id = item->property("projectId").toString();
        // The list is searched by the id read at the moment of the click, because
        // refreshProjects() may since have given this entry another collection. The captured
        // project serves just as the fallback when the id is not listed.
        std::optional<UploaderProject> current;
        if (_workspace) {
            for (const UploaderProject& listed : *_workspace->projects) {
                if (listed.id == id) current = listed;
            }
        }
        startDetached(_selectProject(current ? current : std::optional(project)));
    });
    return item;
}

// Returned without a parent; adding it to the panel stack gives it one. The stretch below the card
// keeps the card at its natural height when the window is taller.
QWidget* UploaderWorkspaceScreenState::_projectPanel()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("project-panel"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(22, 22, 22, 22);
    auto* card = new QFrame(page);
    card->setObjectName(QStringLiteral("project-card"));
    // The selector names this frame. Bare properties would pass down to the children and put a
    // border around them too.
    card->setStyleSheet(QStringLiteral("#project-card { background: %1; border: 1px solid %2; border-radius: 18px; }")
                            .arg(ui::colors::card.name(), ui::colors::outline.name()));
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addWidget(_collectionHeader());
    auto* line = new QFrame(card);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::outline.name()));
    inner->addWidget(line);
    inner->addWidget(_projectAreaWorkspace());
    column->addWidget(card);
    column->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

// Lays out the header with the toolbar beside the details at first, then hands the choice to a
// resize watcher. The texts stay empty here; refreshProjects() sets the name, chips and banner.
QWidget* UploaderWorkspaceScreenState::_collectionHeader()
{
    ui_->header = new QWidget;
    ui_->header->setObjectName(QStringLiteral("collection-header"));
    auto* column = new QVBoxLayout(ui_->header);
    column->setContentsMargins(22, 20, 22, 16);
    column->setSpacing(12);
    ui_->headerGrid = new QGridLayout;
    ui_->headerGrid->setHorizontalSpacing(16);
    ui_->headerGrid->setVerticalSpacing(10);
    ui_->details = new QWidget(ui_->header);
    auto* details = new QVBoxLayout(ui_->details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    ui_->projectName = new ui::PlainLabel(QString(), ui_->details, 1);
    ui_->projectName->setObjectName(QStringLiteral("collection-name"));
    QFont font = ui_->projectName->font();
    font.setPixelSize(26);
    font.setWeight(QFont::Black);
    ui_->projectName->setFont(font);
    details->addWidget(ui_->projectName);
    ui_->chips = new QWidget(ui_->details);
    ui_->chips->setObjectName(QStringLiteral("detail-chips"));
    ui_->chipFlow = new FlowLayout(ui_->chips, 8);
    details->addWidget(ui_->chips);
    ui_->hint = new ui::PlainLabel(QStringLiteral("Add the shoot location, date, recipients and makeup artist when available."),
                                   ui_->details);
    ui_->hint->setObjectName(QStringLiteral("collection-hint"));
    ui_->hint->setWordWrap(true);
    setTextColor(ui_->hint, ui::colors::mutedText);
    details->addWidget(ui_->hint);
    ui_->headerGrid->addWidget(ui_->details, 0, 0);
    ui_->toolbar = _collectionToolbar(_selectedProject.value_or(UploaderProject{}));
    ui_->headerGrid->addWidget(ui_->toolbar, 0, 1, Qt::AlignTop | Qt::AlignRight);
    // Spare width goes to the details column, so the toolbar keeps to the right edge.
    ui_->headerGrid->setColumnStretch(0, 1);
    column->addLayout(ui_->headerGrid);

    ui_->banner = new QWidget(ui_->header);
    ui_->banner->setObjectName(QStringLiteral("collection-banner"));
    // Makes Qt paint the style sheet's background on this plain widget.
    ui_->banner->setAttribute(Qt::WA_StyledBackground);
    ui_->banner->setStyleSheet(QStringLiteral("#collection-banner { background: %1; border-radius: 10px; }")
                                   .arg(ui::colors::surface.name()));
    auto* bannerRow = new QHBoxLayout(ui_->banner);
    bannerRow->setContentsMargins(12, 8, 12, 8);
    ui_->bannerIcon = new QLabel(ui_->banner);
    bannerRow->addWidget(ui_->bannerIcon);
    ui_->bannerText = new ui::PlainLabel(QString(), ui_->banner);
    ui_->bannerText->setObjectName(QStringLiteral("collection-banner-text"));
    ui_->bannerText->setWordWrap(true);
    bannerRow->addWidget(ui_->bannerText, 1);
    column->addWidget(ui_->banner);

    // Runs at each resize of the header and decides between two places for the toolbar: beside the
    // details in row 0, or below them in row 1. The header owns the watcher, so it needs no
    // further handling.
    new ResizeWatcher(ui_->header, [this] {
        const bool beside = ui_->header->width() >= toolbarBesideWidth;
        // Beside the details the toolbar may take up to the header less 240; half the header leaves
        // the name and chips room to read.
        const int width = ui_->header->width();
        // When beside, a header of 1000 gives min(760, 500) = 500, and one of 700 gives min(460,
        // 360) = 360. Below 600 the first term would be the smaller, keeping 240 for the details.
        // When below, the limit is lifted, since the toolbar has the row to itself. This precedes
        // the early return because the limit changes with the width even if the place does not.
        ui_->toolbar->setMaximumWidth(beside ? std::min(width - 240, std::max(width / 2, 360)) : QWIDGETSIZE_MAX);
        // Moving the toolbar makes the grid lay itself out again, so it happens just when the
        // header crosses the threshold, not at each pixel of a window drag.
        if (beside == ui_->toolbarBeside) return;
        ui_->toolbarBeside = beside;
        // Taken out of its old cell first, so that the grid holds it once. This does not delete
        // the widget.
        ui_->headerGrid->removeWidget(ui_->toolbar);
        if (beside) {
            ui_->headerGrid->addWidget(ui_->toolbar, 0, 1, Qt::AlignTop | Qt::AlignRight);
        } else {
            // Spans both columns, so the buttons can use the full header width before they wrap.
            ui_->headerGrid->addWidget(ui_->toolbar, 1, 0, 1, 2, Qt::AlignRight);
        }
    });
    return ui_->header;
}

QWidget* UploaderWorkspaceScreenState::_collectionToolbar(UploaderProject)
{
    auto* toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("collection-toolbar"));
    auto* column = new QVBoxLayout(toolbar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* buttons = new QWidget(toolbar);
    // The buttons wrap to further lines, aligned right, when the maximum width set by the header's
    // watcher is too small for one line.
    auto* flow = new FlowLayout(buttons, 8, Qt::AlignRight);
    ui_->editProject = toolbarButton(QStringLiteral("edit"), QStringLiteral("Edit collection"),
                                     QStringLiteral("edit-collection-button"), buttons);
    connect(ui_->editProject, &QPushButton::clicked, this, [this] { startDetached(_editProject()); });
    ui_->projectEditing = toolbarButton(QStringLiteral("rate_review"), QStringLiteral("Editing requests"),
                                        QStringLiteral("collection-editing-button"), buttons);
    connect(ui_->projectEditing, &QPushButton::clicked, this, [this] {
        // The selection is read at the time of the click, not when the button was built, and it
        // may be empty by then.
        if (_selectedProject) startDetached(_openEditingRequests(_selectedProject));
    });
    ui_->sharing = toolbarButton(QStringLiteral("share"), QStringLiteral("Manage sharing"),
                                 QStringLiteral("manage-sharing-button"), buttons);
    connect(ui_->sharing, &QPushButton::clicked, this, [this] { startDetached(_shareWithClient()); });
    // Qt reads a single & in a button's text as the mark of a shortcut key; doubled, it shows as
    // one &.
    ui_->files = toolbarButton(QStringLiteral("folder_open"), QStringLiteral("Manage files && Trash"),
                               QStringLiteral("manage-files-button"), buttons);
    connect(ui_->files, &QPushButton::clicked, this, [this] { startDetached(_manageProjectFiles()); });
    ui_->trashProject = toolbarButton(QStringLiteral("delete"), QStringLiteral("Move collection to Trash"),
                                      QStringLiteral("trash-collection-button"), buttons);
    // toolbarButton() draws icons in the default colour, so the icon is replaced with one in the
    // error colour that matches the text.
    ui_->trashProject->setIcon(ui::icon(QStringLiteral("delete"), 18, ui::colors::error));
    ui_->trashProject->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(ui::colors::error.name()));
    connect(ui_->trashProject, &QPushButton::clicked, this, [this] {
        if (_selectedProject) startDetached(_deletePersonalProject(*_selectedProject));
    });
    // The flow shows the buttons in the order they are added, so this list sets their order on
    // screen.
    for (QPushButton* button : {ui_->editProject, ui_->projectEditing, ui_->sharing, ui_->files, ui_->trashProject}) {
        flow->addWidget(button);
    }
    column->addWidget(buttons);
    ui_->recipients = new ui::PlainLabel(QString(), toolbar);
    ui_->recipients->setObjectName(QStringLiteral("recipients-line"));
    ui_->recipients->setAlignment(Qt::AlignRight);
    QFont small = ui_->recipients->font();
    small.setPixelSize(11);
    ui_->recipients->setFont(small);
    setTextColor(ui_->recipients, ui::colors::mutedText);
    column->addWidget(ui_->recipients);
    return toolbar;
}

// Makes one chip with its icon and text. Chips are not updated in place: refreshProjects()
// discards them and builds new ones for the selected collection.
QWidget* UploaderWorkspaceScreenState::_projectDetailChip(QString icon, QString text)
{
    auto* chip = new QWidget;
    chip->setObjectName(QStringLiteral("detail-chip"));
    chip->setAttribute(Qt::WA_StyledBackground);
    chip->setStyleSheet(QStringLiteral("#detail-chip { background: %1; border: 1px solid %2; border-radius: 14px; }")
                            .arg(ui::colors::surface.name(), ui::colors::outline.name()));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(10, 4, 12, 4);
    row->setSpacing(6);
    auto* glyph = new QLabel(chip);
    glyph->setPixmap(ui::icon(icon, 16, ui::colors::accent).pixmap(16, 16));
    row->addWidget(glyph);
    auto* label = new ui::PlainLabel(text, chip, 1);
    label->setObjectName(QStringLiteral("detail-chip-text"));
    row->addWidget(label);
    return chip;
}

QWidget* UploaderWorkspaceScreenState::_projectAreaWorkspace()
{
    ui_->areaFrame = new QWidget;
    ui_->areaFrame->setObjectName(QStringLiteral("project-areas"));
    auto* column = new QVBoxLayout(ui_->areaFrame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // The cast relies on _projectAreaSegment() creating an AreaSegment although it returns a
    // QWidget; the two have to change together.
    ui_->signatureSegment = static_cast<AreaSegment*>(
        _projectAreaSegment(ProjectArea::signatureEdits, QString(), QStringLiteral("auto_awesome"),
                            QStringLiteral("SIGNATURE EDITS")));
    // Both segments have stretch 1, so they share the width equally on either side of the line.
    segments->addWidget(ui_->signatureSegment, 1);
    auto* line = new QFrame(ui_->areaFrame);
    line->setFrameShape(QFrame::VLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::outline.name()));
    segments->addWidget(line);
    ui_->rawSegment = static_cast<AreaSegment*>(
        _projectAreaSegment(ProjectArea::rawFiles, QString(), QStringLiteral("folder_copy"), QStringLiteral("RAW FILES")));
    // The sharing switch goes into the RAW segment alone.
    ui_->rawSegment->trailing()->addWidget(_rawSharingControl());
    segments->addWidget(ui_->rawSegment, 1);
    column->addLayout(segments);
    // Stays empty until refreshProjects() builds the upload panel for the selected area.
    ui_->uploadSlot = new QVBoxLayout;
    ui_->uploadSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(ui_->uploadSlot);
    return ui_->areaFrame;
}

QWidget* UploaderWorkspaceScreenState::_projectAreaSegment(ProjectArea area, QString summary, QString icon, QString title)
{
    auto* segment = new AreaSegment(title, icon);
    segment->setObjectName(area == ProjectArea::signatureEdits ? QStringLiteral("area-signatureEdits")
                                                               : QStringLiteral("area-rawFiles"));
    segment->setSummary(summary);
    // An area without format information gets no info widget.
    if (QWidget* info = _uploadFormatsInfo(area)) segment->afterTitle()->addWidget(info);
    // The segment does not change its own selection on a click. _selectProjectArea() may refuse,
    // and the marking follows from the refresh after it.
    connect(segment, &QAbstractButton::clicked, this, [this, area] { _selectProjectArea(area); });
    return segment;
}

// Brings the built widgets in line with the current state: first the ladder, then the panel of the
// selected collection. It dereferences `_workspace` and its list without a check, so a workspace
// must be loaded. It can run as often as needed, because the costly parts, ladder entries and
// upload panel, are replaced just when their source has changed.
void UploaderWorkspaceScreenState::refreshProjects()
{
    const int ladder = ladderWidth(windowWidth());
    ui_->ladder->setFixedWidth(ladder);
    // "New collection" stays enabled while busy; its flow ignores the press.
    const auto& projects = _workspace->projects;
    // `ladderFor` is the list the entries were made from, compared by pointer and not by content.
    // A reload that brings a new list of three keeps three existing entries; a new list of four
    // fails the size test and goes to the rebuild below.
    if (ui_->ladderFor != projects && ui_->ladderItems.size() == projects->size()) {
        // Same length: the entries take the new texts in place, so focus and scroll stay.
        const int count = static_cast<int>(projects->size());
        for (int i = 0; i < count; ++i) {
            const UploaderProject& listed = (*projects)[static_cast<std::size_t>(i)];
            LadderItem* item = ui_->ladderItems[static_cast<std::size_t>(i)];
            item->setObjectName(QStringLiteral("ladder-item-") + listed.id);
            item->setProperty("projectId", listed.id);
            item->setEntry(ladderNumber(i), listed.name, ladderSubtitle(listed), i == 0, i == count - 1);
        }
        // Records the new list, which also makes the rebuild test that follows false.
        ui_->ladderFor = projects;
    }
    if (ui_->ladderFor != projects) {
        for (LadderItem* item : ui_->ladderItems) {
            ui_->ladderList->removeWidget(item);
            // Deleted later, not at once, because this refresh can be running inside the click
            // handler of one of these entries.
            item->deleteLater();
        }
        ui_->ladderItems.clear();
        const int count = static_cast<int>(projects->size());
        for (int i = 0; i < count; ++i) {
            auto* item = static_cast<LadderItem*>(_projectLadderItem((*projects)[static_cast<std::size_t>(i)], i, count));
            // Index i keeps the entries in list order and ahead of the stretch at the end.
            ui_->ladderList->insertWidget(i, item);
            ui_->ladderItems.push_back(item);
        }
        ui_->ladderFor = projects;
    }
    // Done at each refresh, since the selection can change while the list stays the same. By now
    // entry i stands for project i, whichever branch ran above.
    for (std::size_t i = 0; i < ui_->ladderItems.size(); ++i) {
        ui_->ladderItems[i]->setSelected(_selectedProject && _selectedProject->id == (*projects)[i].id);
    }
    ui_->ladderStack->setCurrentIndex(projects->empty() ? 0 : 1);

    if (!_selectedProject) {
        // Shown whenever no collection is selected, even if the ladder has entries. What follows
        // reads the selected project, so the function has to stop here.
        ui_->panelStack->setCurrentWidget(ui_->emptyPanel);
        return;
    }
    ui_->panelStack->setCurrentWidget(ui_->projectPanel);
    const UploaderProject& project = *_selectedProject;
    const std::int64_t limit = sharingLimitOf(_workspace);
    ui_->projectName->setText(project.name);
    const std::vector<DetailChip> chips = detailChips(project, limit);
    ui_->chipFlow->clear();
    for (const DetailChip& chip : chips) ui_->chipFlow->addWidget(_projectDetailChip(chip.icon, chip.text));
    // The hint takes the place of the chips, so exactly one of the two is visible.
    ui_->chips->setVisible(!chips.empty());
    ui_->hint->setVisible(chips.empty());
    // The enabled states of the toolbar, the segments and the RAW switch come from this one
    // result, worked out from whether an upload, a check or the deletion of this collection is
    // running.
    const ToolbarState state = toolbarState(_uploading, _checking, _deletingProjectIds.contains(project.id));
    ui_->editProject->setEnabled(state.edit);
    ui_->projectEditing->setEnabled(state.editingRequests);
    ui_->sharing->setEnabled(state.sharing);
    ui_->files->setEnabled(state.files);
    ui_->trashProject->setEnabled(state.trash);
    const QString line = recipientsLine(project, limit);
    ui_->recipients->setText(line);
    ui_->recipients->setVisible(!line.isEmpty());
    // The banner has one line, and a running upload comes before a status message. The message is
    // not lost: it appears at the first refresh after the upload if it is still set.
    if (_uploading) {
        ui_->bannerIcon->setPixmap(ui::icon(QStringLiteral("notifications"), 18, ui::colors::accent).pixmap(18, 18));
        ui_->bannerText->setText(
            project.clientName.isEmpty()
                ? QStringLiteral("You can add the recipient now. They will be notified only after the upload finishes.")
                : QStringLiteral("The recipient will be notified automatically after the upload finishes."));
        ui_->banner->show();
    } else if (_statusMessage) {
        ui_->bannerIcon->setPixmap(ui::icon(QStringLiteral("check_circle"), 18, ui::colors::accent).pixmap(18, 18));
        ui_->bannerText->setText(*_statusMessage);
        ui_->banner->show();
    } else {
        ui_->banner->hide();
    }

    ui_->signatureSegment->setSummary(areaSummary(ProjectArea::signatureEdits, project, _storedContents));
    ui_->rawSegment->setSummary(areaSummary(ProjectArea::rawFiles, project, _storedContents));
    ui_->signatureSegment->setSelected(_selectedArea == ProjectArea::signatureEdits);
    ui_->rawSegment->setSelected(_selectedArea == ProjectArea::rawFiles);
    ui_->signatureSegment->setEnabled(state.segments);
    ui_->rawSegment->setEnabled(state.segments);
    ui_->rawToggle->setValue(project.rawSharingEnabled);
    ui_->rawToggle->setEnabled(state.rawSwitch);
    // While the switch's new value is being saved, the saving indicator stands in its place.
    ui_->rawToggle->setVisible(!_savingRawSharing);
    ui_->rawSaving->setVisible(_savingRawSharing);

    // The upload panel is rebuilt when the area changes and is otherwise left alone, so an
    // ordinary refresh does not throw away the widgets in it.
    if (ui_->uploadFor != _selectedArea) {
        // The upload panel of the area; empty until the upload feature fills it.
        if (ui_->uploadContent) ui_->uploadContent->deleteLater();
        const std::vector<UploadCategory> categories =
            _selectedArea == ProjectArea::signatureEdits
                ? std::vector<UploadCategory>{UploadCategory::instagram, UploadCategory::facebook, UploadCategory::status,
                                              UploadCategory::fullQuality}
                : std::vector<UploadCategory>{UploadCategory::rawPhotos, UploadCategory::rawVideos};
        // The result may be null, and then the slot stays empty; the area is recorded all the
        // same, so the next refresh does not try again.
        ui_->uploadContent = _uploadWorkspace(_uploadCategoryTheme(_selectedCategory), categories);
        if (ui_->uploadContent) ui_->uploadSlot->addWidget(ui_->uploadContent);
        ui_->uploadFor = _selectedArea;
    }
}

// Ignored during an upload or a check. Choosing the area that is already open still clears the
// rows and the error, since there is no test for a change.
void UploaderWorkspaceScreenState::_selectProjectArea(ProjectArea area)
{
    if (_uploading || _checking) return;
    _selectedArea = area;
    // The category changes with the area and before the refresh, because refreshProjects() takes
    // the panel's theme from it. Both defaults are the first entry of their area's category list
    // there.
    _selectedCategory = area == ProjectArea::rawFiles ? UploadCategory::rawPhotos : UploadCategory::instagram;
    _uploadRows.clear();
    _lastError.reset();
    refresh();
}

// The project is taken by value, so it lives in the coroutine's frame and does not depend on the
// caller's copy or on the workspace it came from.
QCoro::Task<void> UploaderWorkspaceScreenState::_selectProject(std::optional<UploaderProject> project)
{
    if (_uploading || _checking) co_return;
    _setProject(std::move(project));
    // The refresh comes before the loading, so the header shows the new collection at once. The
    // scans run alongside, while the stored files are awaited, and a caller that awaits this
    // resumes after they are done.
    refresh();
    startDetached(_refreshScans());
    co_await _loadStoredFiles();
}

namespace {

// Returns a copy, which stays valid when a reload replaces the workspace. A null workspace and an
// unknown id both give an empty result.
std::optional<UploaderProject> listedProject(const UploaderWorkspacePtr& workspace, const QString& id)
{
    if (!workspace) return std::nullopt;
    for (const UploaderProject& project : *workspace->projects) {
        if (project.id == id) return project;
    }
    return std::nullopt;
}

// The submits are coroutines of their own with their values as parameters: the dialog's copy of the
// function may go (a forced close) while the submit still runs.
QCoro::Task<void> createSubmit(QPointer<UploaderWorkspaceScreenState> self, ui::UiContextPtr context,
                               std::shared_ptr<CreatorBackend> backend, ProjectDraft draft)
{
    // If this throws, the exception goes to whoever awaits the submit and nothing below runs, so
    // neither the view nor the selection changes.
    const QString id = co_await backend->createProject(draft.clientId, draft.location, draft.makeupArtist, draft.models,
                                                       draft.name, draft.shootDate);
    // The screen can go away during a wait, so this test follows the awaits after which `self` is
    // used again. `context` is held as a shared pointer and can be asked even then.
    if (!context->mounted() || !self) co_return;
    if (!draft.clientId.isEmpty()) {
        // With a recipient the sharing step takes the place of the plain reload. Either way the
        // new collection is then looked up in the workspace by its id.
        co_await self->_shareProjectWithClient(id, draft.clientId);
    } else {
        co_await self->_load(true);
    }
    if (!context->mounted() || !self) co_return;
    self->_creatorView = CreatorView::projects;
    self->refresh();
    std::optional<UploaderProject> created = listedProject(self->_workspace, id);
    std::optional<QString> failure;
    if (!created) {
        // The share or the reload failed; the collection exists on the server, so one more reload.
        failure = self->_lastError;
        co_await self->_load(true);
        if (!context->mounted() || !self) co_return;
        created = listedProject(self->_workspace, id);
    }
    // If the collection is still not listed after the second reload, the selection stays as it was
    // and just the earlier error is shown.
    if (created) co_await self->_selectProject(created);
    if (!context->mounted() || !self) co_return;
    // Opening a collection and loading clear the error line; the failure stays in view.
    if (failure) {
        // Must come last, after the selection has finished loading, or that loading would wipe the
        // message again.
        self->_lastError = failure;
        self->refresh();
    }
}

QCoro::Task<void> editSubmit(QPointer<UploaderWorkspaceScreenState> self, ui::UiContextPtr context,
                             std::shared_ptr<CreatorBackend> backend, UploaderProject project, ProjectDraft draft)
{
    co_await backend->updateProjectDetails(draft.location, draft.makeupArtist, draft.models, draft.name, project.id,
                                           draft.shootDate);
    if (!context->mounted() || !self) co_return;
    // Compared with the project as it was when the dialog opened. An empty or unchanged recipient
    // needs no sharing and just reloads, so clearing the field here does not end an existing
    // share.
    if (!draft.clientId.isEmpty() && draft.clientId != project.clientId) {
        co_await self->_shareProjectWithClient(project.id, draft.clientId);
    } else {
        co_await self->_load(true);
    }
}

} // namespace

// Holds `_savingProject` for as long as the dialog is open. _editProject() uses the same flag, so
// the create and edit dialogs cannot be open together.
QCoro::Task<void> UploaderWorkspaceScreenState::_addProject()
{
    // A local copy of the shared pointer, kept in the coroutine's frame, so it can still be asked
    // after the dialog closes even if this object is gone.
    const ui::UiContextPtr context = context_;
    if (!_workspace || _savingProject || _uploading) co_return;
    // Set before the first wait, so a second press that arrives while the dialog is open already
    // sees it.
    _savingProject = true;
    QPointer<UploaderWorkspaceScreenState> self(this);
    const std::shared_ptr<CreatorBackend> backend = backend_;
    // The function captures copies and not `this`, and passes them on as parameters, so a submit
    // that is still running depends neither on the dialog nor on the screen.
    co_await _projectDetailsDialog(context, _workspace, std::nullopt, [self, context, backend](ProjectDraft draft) {
        return createSubmit(self, context, backend, std::move(draft));
    });
    // Without a mounted context this object may no longer exist, so the member must not be
    // touched.
    if (context->mounted()) _savingProject = false;
}

QCoro::Task<void> UploaderWorkspaceScreenState::_editProject()
{
    const ui::UiContextPtr context = context_;
    if (!_workspace || !_selectedProject || _savingProject || _uploading) co_return;
    _savingProject = true;
    QPointer<UploaderWorkspaceScreenState> self(this);
    const std::shared_ptr<CreatorBackend> backend = backend_;
    // A copy, because the selection may change while the dialog is open. The submit must go to the
    // collection the user began to edit.
    const UploaderProject project = *_selectedProject;
    co_await _projectDetailsDialog(context, _workspace, project, [self, context, backend, project](ProjectDraft draft) {
        return editSubmit(self, context, backend, project, std::move(draft));
    });
    if (context->mounted()) _savingProject = false;
}

QCoro::Task<void> UploaderWorkspaceScreenState::_manageProjectFiles()
{
    const ui::UiContextPtr context = context_;
    ui::Navigator* navigator = ui::Navigator::of(screen_);
    // Besides the selection and upload checks, this covers a screen that is not inside a
    // navigator, where there is nothing to push onto.
    if (!_selectedProject || _uploading || !navigator) co_return;
    const UploaderProject project = *_selectedProject;
    // Waits until the file manager is closed. A collection called Spring gets the title "Spring
    // files".
    co_await navigator->push(new CreatorFileManagerScreen(backend_, project), project.name + QStringLiteral(" files"));
    // Files may have been moved or deleted in the manager, so the workspace is loaded again,
    // provided the screen still exists.
    if (context->mounted()) co_await _load(true);
}

} // namespace vorqa
