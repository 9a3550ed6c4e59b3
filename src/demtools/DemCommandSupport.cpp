// The steps the DEM commands share: prompts, the active command and the DEM pick.
#include "demtools/DemEditCommands.h"
#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/ui/ActiveCommand.h"
#include "platform/ui/MainWindowService.h"
#include "raster/DEM.h"

// Asks the main window service, when there is one, to refresh the command interface; with none it
// does nothing.
void RunIdle() {
    if (kv::MainWindowService* service = kv::GetMainWindowService()) {
        service->UpdateCommandUI();
    }
}

// Marks commandId as the active CAD command and refreshes the interface so it shows at once.
ActiveCommandScope::ActiveCommandScope(CadDrawing* drawing, int commandId) : m_drawing(drawing) {
    ActiveCadCommandId = commandId;
    RunIdle();
}

// Clears the prompt and resets the active command to 0 on every return path of the command.
ActiveCommandScope::~ActiveCommandScope() {
    Prompt(m_drawing, QString());
    ActiveCadCommandId = 0;
    RunIdle();
}

// Two lookups: entity to its DEM's name, then name to DEM; null when either misses or entity is
// null.
CDEM* DemOfEntity(const CKelvaroDoc& doc, CadEntity* entity) {
    if (!entity) {
        return nullptr;
    }
    const auto name = doc.m_DEMHandleNames.find(entity);
    if (name == doc.m_DEMHandleNames.end()) {
        return nullptr;
    }
    const auto dem = doc.m_DEMs.find(name->second);
    return dem == doc.m_DEMs.end() ? nullptr : dem->second;
}

CadImagePlaceFilter DemImages(const CKelvaroDoc& doc) {
    // The filter holds doc by reference, so doc must outlive it.
    return [&doc](CadEntity* image) { return DemOfEntity(doc, image) != nullptr; };
}

// Linear scan of the document's DEMs, skipping null entries; the first serial match wins.
CDEM* DemBySerial(const CKelvaroDoc& doc, uint64_t serial) {
    for (const auto& [name, dem] : doc.m_DEMs) {
        if (dem && dem->m_serial == serial) {
            return dem;
        }
    }
    return nullptr;
}

CDEM* PickDem(CadDrawing* drawing, CKelvaroDoc& doc, bool takeOnlyDem, const QString& prompt) {
    // With takeOnlyDem and exactly one DEM, it is returned without prompting.
    if (takeOnlyDem && doc.m_DEMs.size() == 1) {
        return doc.m_DEMs.begin()->second;
    }
    // Repeats until a picked image belongs to a DEM; an empty pick returns null.
    for (;;) {
        Prompt(drawing, prompt);
        CadEntity* entity = CadCmdUserGetImagePlace(drawing, DemImages(doc));
        if (!entity) {
            return nullptr;
        }
        if (CDEM* dem = DemOfEntity(doc, entity)) {
            CadCmdPromptAdd(drawing, (QStringLiteral(" ") + dem->m_name).toUtf8().constData());
            return dem;
        }
        CadCmdPromptAdd(drawing, " Invalid entity");
    }
}
