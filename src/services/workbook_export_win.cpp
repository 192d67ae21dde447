#include "workbook_export.h"

#include "base/win_error.h"
#include "services/workbook_path.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <windows.h>
#include <oleauto.h>

#include <initializer_list>
#include <mutex>
#include <vector>

namespace tev {

namespace {

constexpr wchar_t kProgId[] = L"Excel.Application";
// Excel counts days from this date, as the date values of the workbook do.
const QDate kSheetEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;

// COM for this thread, for one export.
struct ComApartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~ComApartment() {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    explicit Variant(int i) : Variant() {
        v.vt = VT_I4;
        v.lVal = i;
    }
    explicit Variant(double d, VARTYPE type = VT_R8) : Variant() {
        v.vt = type;
        if (type == VT_DATE)
            v.date = d;
        else
            v.dblVal = d;
    }
    explicit Variant(bool b) : Variant() {
        v.vt = VT_BOOL;
        v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    }
    explicit Variant(const QString& s) : Variant() {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v); }
};

// A failed call of the automation server, with what it said.
struct ComFailure {
    QString what;
};

// One object of the automation server, late bound: members called by name.
class Object {
public:
    Object() = default;
    explicit Object(IDispatch* p) : p_(p) {}
    Object(Object&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Object& operator=(Object&& o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Object() {
        if (p_)
            p_->Release();
    }
    explicit operator bool() const { return p_ != nullptr; }
    IDispatch* get() const { return p_; }

    // Property get (or a method with a result) with the arguments in their written order.
    Object object(const wchar_t* name, std::initializer_list<const Variant*> args = {}) const {
        Variant r;
        invoke(DISPATCH_PROPERTYGET | DISPATCH_METHOD, name, args, &r.v);
        if (r.v.vt != VT_DISPATCH || !r.v.pdispVal)
            throw ComFailure{QString::fromWCharArray(name) + QStringLiteral(": no object")};
        r.v.pdispVal->AddRef();
        return Object(r.v.pdispVal);
    }
    QString text(const wchar_t* name) const {
        Variant r;
        invoke(DISPATCH_PROPERTYGET, name, {}, &r.v);
        if (r.v.vt == VT_EMPTY || r.v.vt == VT_NULL)
            return QString();
        Variant s;
        if (FAILED(VariantChangeType(&s.v, &r.v, 0, VT_BSTR)))
            throw ComFailure{QString::fromWCharArray(name) + QStringLiteral(": not a text")};
        return QString::fromWCharArray(s.v.bstrVal, int(SysStringLen(s.v.bstrVal)));
    }
    bool boolean(const wchar_t* name) const {
        Variant r;
        invoke(DISPATCH_PROPERTYGET, name, {}, &r.v);
        Variant b;
        return SUCCEEDED(VariantChangeType(&b.v, &r.v, 0, VT_BOOL)) && b.v.boolVal != VARIANT_FALSE;
    }
    void put(const wchar_t* name, const Variant& value) const {
        invoke(DISPATCH_PROPERTYPUT, name, {&value}, nullptr);
    }
    void call(const wchar_t* name, std::initializer_list<const Variant*> args = {}) const {
        Variant ignored;
        invoke(DISPATCH_METHOD, name, args, &ignored.v);
    }

private:
    void invoke(WORD flags, const wchar_t* name, std::initializer_list<const Variant*> args, VARIANT* result) const {
        const QString member = QString::fromWCharArray(name);
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        HRESULT hr = p_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr))
            throw ComFailure{member + QStringLiteral(": ") + WindowsErrorText(static_cast<unsigned long>(hr))};
        // DISPPARAMS take the arguments last to first.
        std::vector<VARIANT> reversed;
        for (auto it = std::rbegin(args); it != std::rend(args); ++it)
            reversed.push_back((*it)->v);
        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
        if (flags & DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &putId;
            params.cNamedArgs = 1;
        }
        EXCEPINFO exception{};
        UINT badArgument = 0;
        hr = p_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &badArgument);
        if (FAILED(hr)) {
            QString why;
            if (hr == DISP_E_EXCEPTION && exception.bstrDescription)
                why = QString::fromWCharArray(exception.bstrDescription, int(SysStringLen(exception.bstrDescription)));
            SysFreeString(exception.bstrSource);
            SysFreeString(exception.bstrDescription);
            SysFreeString(exception.bstrHelpFile);
            throw ComFailure{member + QStringLiteral(": ") +
                             (why.isEmpty() ? WindowsErrorText(static_cast<unsigned long>(hr)) : why)};
        }
    }

    IDispatch* p_ = nullptr;
};

// Text goes in as text: the leading apostrophe keeps Excel from reading "=...", "+..." or "-..."
// as a formula and "010" or "1/2" as a number or a date; it is not part of the cell's text.
Variant textCell(const QString& text) { return Variant(QLatin1Char('\'') + text); }

struct RowWriter {
    const Object& cells;
    void text(int row, int col, const QString& value) const {
        cells.object(L"Item", {ptr(Variant(row)), ptr(Variant(col))}).put(L"Value", textCell(value));
    }
    void number(int row, int col, double value) const {
        cells.object(L"Item", {ptr(Variant(row)), ptr(Variant(col))}).put(L"Value", Variant(value));
    }
    void dated(int row, int col, double value, const QString& format) const {
        const Object cell = cells.object(L"Item", {ptr(Variant(row)), ptr(Variant(col))});
        cell.put(L"NumberFormat", Variant(format));
        cell.put(L"Value", Variant(value, VT_DATE));
    }
    QString shown(int row, int col) const {
        return cells.object(L"Item", {ptr(Variant(row)), ptr(Variant(col))}).text(L"Text");
    }
    // The temporaries live to the end of the full expression, past the call that reads them.
    static const Variant* ptr(const Variant& v) { return &v; }
};

// One row, as the automation server is driven for it: a new instance, the workbook opened, the
// header when A1 is empty, the row into the first row from 2 whose column A is empty, saved, quit.
void exportRow(const CLSID& clsid, const QString& path, const QStringList& header, const QStringList& row,
               const QString& dateText, const QString& timeText) {
    IDispatch* raw = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(&raw));
    if (FAILED(hr) || !raw)
        throw ComFailure{QStringLiteral("Excel did not start: ") + WindowsErrorText(static_cast<unsigned long>(hr))};
    const Object app(raw);
    Object books;
    try {
        // An invisible instance must never wait for an answer to a question nobody sees.
        try {
            app.put(L"DisplayAlerts", Variant(false));
        } catch (const ComFailure&) {
        }
        books = app.object(L"Workbooks");
        // The workbook Open gives, not the instance's first or active one: an instance may hold
        // others (an add-in's, a personal macro workbook).
        const Object book = books.object(L"Open", {RowWriter::ptr(Variant(QDir::toNativeSeparators(path)))});
        bool readOnly = false;
        try {
            readOnly = book.boolean(L"ReadOnly");
        } catch (const ComFailure&) {
        }
        if (readOnly)
            throw ComFailure{kWorkbookInUse};
        const Object sheet = book.object(L"Sheets").object(L"Item", {RowWriter::ptr(Variant(1))});
        const Object cells = sheet.object(L"Cells");
        const RowWriter w{cells};
        if (w.shown(1, 1).isEmpty()) {
            w.text(1, 1, QStringLiteral("Datum"));
            w.text(1, 2, QStringLiteral("Vreme"));
            for (int k = 0; k < header.size(); ++k)
                w.text(1, k + 4, header[k]);
        }
        int r = 2;
        while (!w.shown(r, 1).isEmpty())
            ++r;
        const QDate date = QDate::fromString(dateText, QStringLiteral("dd.MM.yyyy"));
        const QTime time = QTime::fromString(timeText, QStringLiteral("hh:mm:ss"));
        if (date.isValid())
            w.dated(r, 1, double(kSheetEpoch.daysTo(date)), QStringLiteral("dd.mm.yyyy"));
        else
            w.text(r, 1, dateText);
        if (time.isValid())
            w.dated(r, 2, time.msecsSinceStartOfDay() / kMsPerDay, QStringLiteral("hh:mm:ss"));
        else
            w.text(r, 2, timeText);
        for (int k = 0; k < row.size(); ++k) {
            double v = 0;
            if (WorkbookNumber(row[k], &v))
                w.number(r, k + 4, v);
            else
                w.text(r, k + 4, row[k]);
        }
        book.call(L"Save");
        app.call(L"Quit");
    } catch (const ComFailure&) {
        // The workbook closed unsaved and the instance ended, so no Excel stays behind.
        try {
            if (books)
                books.call(L"Close");
        } catch (const ComFailure&) {
        }
        try {
            app.call(L"Quit");
        } catch (const ComFailure&) {
        }
        throw;
    }
}

bool excelClass(CLSID* clsid) { return SUCCEEDED(CLSIDFromProgID(kProgId, clsid)); }

} // namespace

bool OfficeAvailable() {
    const ComApartment com;
    CLSID clsid;
    return excelClass(&clsid);
}

QString ExportRowsToWorkbook(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                             const QString& dateText, const QString& timeText) {
    QString reason;
    if (WorkbookUrl(workbook, &reason).isEmpty())
        return reason;
    const QString path = WorkbookAbsolutePath(workbook);
    if (!QFileInfo(path).isFile())
        return kWorkbookMissing;
    const QString refusal = WorkbookFormatRefusal(workbook);
    if (!refusal.isEmpty())
        return refusal;
    const ComApartment com;
    if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE)
        return QStringLiteral("COM: ") + WindowsErrorText(static_cast<unsigned long>(com.hr));
    CLSID clsid;
    if (!excelClass(&clsid))
        return kOfficeMissing;
    // Two exports never drive the same workbook at once.
    static std::mutex oneAtATime;
    std::lock_guard guard(oneAtATime);
    try {
        for (const QStringList& row : rows)
            exportRow(clsid, path, header, row, dateText, timeText);
    } catch (const ComFailure& f) {
        return f.what;
    }
    return QString();
}

} // namespace tev
