/// @file
/// Configurators turn a MIB table (or a group of scalars) into one console command that creates
/// and changes rows, and write the table's live rows back out as console lines that recreate
/// them.
///
/// A module creates a configurator with one of the IConfigurator::Create functions, declares the
/// columns a user may set, attaches child tables, and calls Register. From then on the
/// configurator is the console command named by its first argument. The module owns the
/// configurator and deletes it through the IConfigurator pointer.
///
/// Everything here runs on the host's console thread; nothing is locked.

#ifndef KORVAX_CONFIGURATOR_H_
#define KORVAX_CONFIGURATOR_H_

#include <cstdio>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "korvax/export.h"
#include "korvax/kx_host.h"

extern "C" {
/// The console calls this for every line of a registered configurator's command: cmd is the
/// descriptor the configurator registered, argv the argc words after the command name. Returns 1
/// when there was at least one word, else 0; the outcome of the line is the console value "?".
KORVAX_EXPORT int ConfiguratorGenericCallback(KX_CONSOLE_CMD_T* cmd, int argc,
                                              const char* const* argv);
}

namespace korvax {

class CConfiguratorList;

/// The verbs of a command line, as bit values (a table kind allows a set of them).
enum ECommand {
  eCmdSet = 1,            ///< a line without a verb: write the values now
  eCmdStore = 2,          ///< "store": keep the values as an entry of a child table
  eCmdCreateAndWait = 4,  ///< "createAndWait": create a row, write its values, leave it inactive
  eCmdCreate = 8,         ///< "create", "createAndGo": create, write and activate a row
  eCmdActivate = 16,      ///< "activate": activate the current row
  eCmdReset = 32,         ///< "reset": forget values, owner, index and stored entries
  eCmdCreatePersistent =
      64,            ///< "createpersistent": as create; the row belongs to the console owner
  eCmdRemove = 128,  ///< remove the current row (no verb word)
  eCmdUnset = 256    ///< "unset": forget the values given so far; stored entries stay
};

/// A configurator: one MIB table (or group of scalars) as one console command. Made by the
/// Create functions, owned by the caller and deleted through this interface.
class KORVAX_EXPORT IConfigurator {
 public:
  /// How a string-valued column is shown, parsed and written.
  enum EStrFmt {
    eFmtText = 0,        ///< plain text
    eFmtHex = 1,         ///< octets as hexadecimal
    eFmtDecimal = 2,     ///< octets as dotted decimal numbers
    eFmtOid = 3,         ///< an OBJECT IDENTIFIER column
    eFmtIpAddr = 4,      ///< an IpAddress column
    eFmtEnciphered = 5,  ///< written enciphered with "@="
    eFmtNumber = 6       ///< not a string: set by AddIntCol and AddUnsCol
  };

  /// The style of a status table's row-status column.
  enum EStatusType {
    eEntryStatus = 0,  ///< INTEGER: createRequest 2, valid 1, invalid 4
    eRowStatus = 1,    ///< INTEGER: createAndWait 5, active 1, destroy 6
    eStringStatus = 2  ///< OCTET STRING: "New" creates, the empty text removes
  };

  // The entries of the virtual table, in this order.

  /// Builds the help texts and hands the command to the console; the configurator then joins the
  /// process-wide registry. Call once, after the schema is complete: the column, enumeration and
  /// format operations do nothing afterwards. Returns true (false for a list, which registers
  /// nothing).
  virtual bool Register() = 0;
  /// Appends the console lines that recreate the table's live rows (child rows inside their
  /// parent's) to file. Rows whose owner marks them temporary are left out; so are columns
  /// that a row legitimately leaves unset (read as noSuchInstance). The file is neither flushed
  /// nor closed. Returns false, after reporting which, when a row, a status, an owner or a value
  /// could not be read or printed: the text written so far is then incomplete and must not
  /// replace a saved configuration.
  virtual bool WritePrimitiveState(FILE* file) = 0;
  /// Makes child a table whose rows live under this table's rows, and sizeColumn (0 for none) the
  /// column of this table that receives the number of child rows. child is not owned and must
  /// outlive this configurator. Works before and after Register.
  virtual void AddChild(IConfigurator& child, int sizeColumn) = 0;
  /// Declares (or redeclares) a numeric column settable by the property name; the type comes
  /// from the MIB registration of the column. name and help are copied.
  virtual void AddIntCol(int column, const char* name, const char* help) = 0;
  /// The same as AddIntCol.
  virtual void AddUnsCol(int column, const char* name, const char* help) = 0;
  /// Declares a string column; its format follows the registered type (enciphered, OID, IP
  /// address or text).
  virtual void AddStrCol(int column, const char* name, const char* help) = 0;
  /// Lets alias address the column that name addresses; nothing when name addresses none.
  virtual void AddAlias(const char* name, const char* alias) = 0;
  /// Changes a column's string format.
  virtual void SetStrFmt(int column, EStrFmt fmt) = 0;
  /// Adds an enumeration name to an INTEGER column. A negative value makes an input-only name for
  /// the positive value.
  virtual void AddEnum(int column, int value, const char* name) = 0;
  /// Includes (true, the default) or excludes a column from WritePrimitiveState.
  virtual void SetColWrite(int column, bool write) = 0;
  /// Deregisters the command, leaves the registry and releases everything the object owns.
  virtual ~IConfigurator();
  /// Writes the values of the current command (or a child table's stored entries) into the MIB,
  /// then sets up the children under the current row. False when a write failed.
  virtual bool SetupEntries() = 0;
  /// Discards the stored entries; the MIB is not touched.
  virtual void ClearEntries() = 0;
  /// Removes from the MIB every row whose owner text begins with owner ("" matches every row).
  /// False when a row could not be read (reported) or a removal failed: rows of that owner may
  /// remain.
  virtual bool ClearEntries(const char* owner) = 0;
  /// The number of stored entries.
  virtual int NumEntries() const = 0;
  /// The number of index sub-identifiers of one row.
  virtual int IndexLength() const = 0;
  /// Copies n index sub-identifiers of the parent row into the positions before the own index.
  virtual void SetIndexPrefix(unsigned* prefix, int n) = 0;
  /// Gives every stored entry that no parent claimed yet the parent's index; returns how many.
  virtual int OnParentStore(int parentIndex) = 0;

  /// A scalar group: its scalars are the instances oid.column.0. Never returns null; the caller
  /// owns the result. Texts are copied.
  static IConfigurator* Create(const char* name, const char* descr, const char* oid);
  /// An indexed table whose rows come into being when a column is set; every row has column.
  static IConfigurator* Create(const char* name, const char* descr, const char* oid, int column);
  /// A child table whose rows are indexed under a row of parent.
  static IConfigurator* Create(const char* name, const char* descr, const char* oid,
                               IConfigurator& parent);
  /// A table with a row-status column (and an owner column, 0 for none).
  static IConfigurator* Create(const char* name, const char* descr, const char* oid,
                               EStatusType type, int statusColumn, int ownerColumn);

  /// Executes the configuration file through the console ("config execute" and the quoted
  /// name). Reports nothing; the lines report their own errors.
  static void ApplyConfig(const char* file);
  /// Removes, in every registered configurator's table, the rows whose owner begins with owner.
  /// False when some table's rows could not all be read or removed (each reported).
  static bool ClearConfig(const char* owner);

 protected:
  IConfigurator() = default;

 public:
  IConfigurator(const IConfigurator&) = delete;
  IConfigurator& operator=(const IConfigurator&) = delete;
};

/// The table configurator behind IConfigurator::Create.
class KORVAX_EXPORT CConfigurator : public IConfigurator {
 public:
  /// The kind of table, fixed by the constructor.
  enum ETableKind {
    eStatusTable = 0,  ///< rows made and removed through a row-status column
    eChildTable = 1,   ///< rows indexed under a row of a parent table
    eScalarGroup = 2,  ///< scalars, instance 0 of each column
    eIndexedTable = 3  ///< rows that come into being when a column is set
  };

  /// One column's schema and the value the current command gave it.
  struct SColumn {
    int column = 0;          ///< the column number under the table's entry
    std::string name;        ///< the property name given when the column was added
    std::string help;        ///< the property's help text
    int type = 0;            ///< ASN type tag from the MIB registration; 0 when unregistered
    EStrFmt fmt = eFmtText;  ///< how a string value is shown, parsed and written
    std::map<std::string, int> enums;  ///< enumeration names and their values
    KX_VARBIND_T value{};    ///< owned; its name is the column's instance when it was last set
    bool isSet = false;      ///< the current command gave a value
    bool write = true;       ///< written by WritePrimitiveState
    std::string linePrefix;  ///< "TABLE NAME=" ("@=" when enciphered): how its lines begin
  };

  /// One stored row of a child table, kept for the parent's setup.
  struct SEntry {
    int parentIndex = 0;         ///< 0 until a parent's store claims it
    int index = 0;               ///< the row's own index
    int childCount = 0;          ///< the child entries this entry claimed
    KX_VARBIND_LIST_T values{};  ///< one binding per column, in column order
  };

  /// A scalar group (see IConfigurator::Create).
  CConfigurator(const char* name, const char* descr, const char* oid);
  /// An indexed table whose rows come into being when a column is set; every row has column.
  CConfigurator(const char* name, const char* descr, const char* oid, int column);
  /// A child table whose rows are indexed under a row of parent.
  CConfigurator(const char* name, const char* descr, const char* oid, IConfigurator& parent);
  /// A table with a row-status column (and an owner column, 0 for none).
  CConfigurator(const char* name, const char* descr, const char* oid, EStatusType type,
                int statusColumn, int ownerColumn);
  ~CConfigurator() override;

  // IConfigurator.
  bool Register() override;
  bool WritePrimitiveState(FILE* file) override;
  void AddChild(IConfigurator& child, int sizeColumn) override;
  void AddIntCol(int column, const char* name, const char* help) override;
  void AddUnsCol(int column, const char* name, const char* help) override;
  void AddStrCol(int column, const char* name, const char* help) override;
  void AddAlias(const char* name, const char* alias) override;
  void SetStrFmt(int column, EStrFmt fmt) override;
  void AddEnum(int column, int value, const char* name) override;
  void SetColWrite(int column, bool write) override;
  bool SetupEntries() override;
  void ClearEntries() override;
  bool ClearEntries(const char* owner) override;
  int NumEntries() const override;
  int IndexLength() const override;
  void SetIndexPrefix(unsigned* prefix, int n) override;
  int OnParentStore(int parentIndex) override;

  // The work identifier: table OID, column, parent index prefix, own index. The writers do no
  // bounds checks; callers keep within that layout.

  /// Puts column into the work identifier's column position.
  void SetWorkColumn(int column);
  /// Puts a parent row's index into the last position of the index prefix.
  void SetParentWorkIndex(int index);
  /// Puts index into the work identifier's own index position: it becomes the current row.
  void SetWorkIndex(int index);
  /// Deep-copies the work identifier into oid (in place when oid already has its length).
  void GetWorkId(KX_OBJID_T& oid);

  /// Reads "ConfigRemoveOnFail" from the settings.
  void InitCfg();

  /// The string format a string column gets from its MIB registration: enciphered, OID, IP
  /// address or text.
  EStrFmt DefaultStrFmt(const SColumn& col);
  /// The first name (in byte order) whose value is value, or null; the text belongs to col.
  static const char* GetEnumName(const SColumn& col, int value);

  /// Console command. Callback parses the words and runs the verb; false only without words.
  bool Callback(int argc, const char* const* argv);
  /// Turns words into column values, index and owner; *command receives the verb word or null.
  /// True when every pair was accepted and there was at most one loose word.
  bool Parse(int argc, const char* const* argv, const char*& command);
  /// One name, operator ('=' or '@') and value. True when the value was stored.
  bool ParsePair(const char* name, char op, const char* value);
  /// Runs a verb (null: a line without one). Always true; the outcome goes to "?" and the log.
  bool OnCommand(const char* verb);

  // Row control on the current row (the own index of the work identifier).

  /// Writes the row-status value that cmd stands for into the current row. True when nothing
  /// had to be written or the set succeeded; a refused set is logged with its error status.
  bool SetStatus(ECommand cmd);
  /// Creates a row (createAndWait) at the requested or the first free index and writes its
  /// owner. True when the row was created and its owner written.
  bool CreateControlRow();
  /// Activates the current row. While the set runs, a nested command of this configurator sees
  /// no owner, requested index or persistence, and searches free indexes from above the row.
  bool ActivateControlRow();
  /// A free row index above the search start (or the requested index); 0 when there is none.
  int FindAvailableIdx();
  /// Sets binding into column's instance of the current row when the column has a value; true
  /// when nothing had to be written or the set succeeded.
  bool SetColumn(KX_VARBIND_T& binding, SColumn& column);
  /// Writes binding's value into column's instance of the current row whatever the column's
  /// set flag: a stored entry's value, which the entry holds only when it was given.
  bool SetEntryColumn(KX_VARBIND_T& binding, SColumn& column);
  /// Writes the owner of the current row: the one given, or the console's owner (a temporary
  /// one unless the row is persistent). True when it was written.
  bool SetOwner();
  /// Reads the current row's owner text into owner; false when it cannot be read.
  bool GetOwner(std::string& owner);
  /// Whether the current row is active.
  bool RowIsActive();
  /// Removes the current row through its row-status column.
  bool RemoveEntry();
  /// Forgets the values the current command gave to the columns.
  void ResetValues();

  /// Keeps the values given so far as a stored entry of this child table; returns its index.
  int Store();
  /// True when the current row is to be written (its owner is not temporary).
  bool FilterEntry();
  /// Writes count (or, when negative, the child's number of entries) into the child-size column
  /// of the current row.
  bool SetChildSize(int count);
  /// Reads the child-size column of the current row into count; false when it cannot be read.
  bool GetChildSize(int& count);

  /// Writes every kept row of the table (under the current parent row, for a child table).
  bool WriteEntries(FILE* file);
  /// Writes the current row: its opening line, columns, child rows and closing line.
  bool WriteEntry(FILE* file);
  /// Writes one line per writable column of the current row, read live from the MIB.
  bool WriteColumns(FILE* file);

 private:
  friend class CConfiguratorTestPeer;
  friend class InstanceBinding;

  void Construct(const char* name, const char* descr, const char* oid, ETableKind kind,
                 const IConfigurator* parent);
  void AddColumn(int column, const char* name, const char* help, bool isString);
  // Makes col.linePrefix agree with the column's name and format.
  void SetLinePrefix(SColumn& col);
  // ParsePair with the name as its first nameLength bytes (not necessarily NUL-terminated).
  bool ParsePair(const char* name, size_t nameLength, char op, const char* value);
  bool ParseInteger(SColumn& col, const char* text);
  bool ParseScanned(SColumn& col, const char* text);
  void PublishResult(int value);
  void BuildSyntax(std::string& syntax);
  void BuildProperties(std::list<std::string>& lines);
  uint32_t TableOidLength() const { return m_tableOid.count; }
  /// The current row's index: the work identifier's last position.
  int CurrentIndex() const { return static_cast<int>(m_workOid.ids[m_workOid.count - 1]); }
  /// Calls perRow for every row of the table under the current index prefix, walking column.
  template <typename PerRow>
  bool WalkRows(int column, PerRow perRow);
  // The current row's owner for the writer: the empty text for a table without owner column or
  // a row that leaves it unset. False, reported, when it cannot be read.
  bool ReadRowOwner(std::string& owner);
  // The binding the writer reads a row's instances through (see internal.h).
  struct SRowBinding;
  // Reads column's instance of the current row into row's binding; KXMibGet's result.
  int ReadRowColumn(SRowBinding& row, int column);
  // The owner read through row: *text and *length then describe the owner text (up to its
  // first NUL) where it lies in the binding's value (or the empty text), valid until the next
  // read through row.
  bool ReadRowOwner(SRowBinding& row, const char** text, size_t* length);
  // A name for a binding of the next MIB access: a kept one when there is one (its length and
  // contents are whatever it held), else an empty one. GiveName takes it back for the next
  // access, or releases it when enough are kept. A name taken and not given back by a nested
  // command is simply allocated anew.
  KX_OBJID_T TakeName();
  void GiveName(KX_OBJID_T* name);
  // The text of one save on its way to the file (see writer.cc).
  struct SSaveText;
  // WriteEntries', WriteEntry's and WriteColumns' work: their lines go to out, and a row's
  // instances are read through row.
  bool WriteRows(SSaveText& out);
  bool WriteRowText(SSaveText& out, SRowBinding& row);
  bool WriteColumnsText(SSaveText& out, SRowBinding& row);
  // Writes child's rows under the current row into out; plainTable: child is known to be a
  // CConfigurator of exactly this class.
  static bool WriteChildRows(IConfigurator& child, bool plainTable, SSaveText& out);
  // Whether the current row is active, for the writer, read through row. False, reported, when
  // the status cannot be read.
  bool ReadRowActive(SRowBinding& row, bool& active);

  bool m_registered = false;
  KX_CONSOLE_CMD_T m_command{};
  std::string m_name;
  /// How the writer's own lines begin: "NAME reset" and its line feed (written twice per saved
  /// status row), "NAME store index=", "NAME create index=", "NAME createAndWait index=".
  std::string m_resetLine;
  std::string m_storePrefix;
  std::string m_createPrefix;
  std::string m_createAndWaitPrefix;
  std::string m_help;
  std::string m_oidText;
  KX_OBJID_T m_tableOid{};
  EStatusType m_statusType = eRowStatus;
  int m_statusColumn = 0;
  int m_ownerColumn = 0;
  int m_childSizeColumn = 0;
  int m_indexLength = 1;
  ETableKind m_tableKind = eScalarGroup;
  bool m_removeOnFail = true;
  std::map<std::string, SColumn*, std::less<>> m_names;  ///< found by a word's name as it stands
  /// m_names as an open-addressed hash table, for the look-up of every "name=value" word; made
  /// again from m_names on the first look-up after a name was added (m_nameSlotsStale).
  struct SNameSlot {
    const std::string* name = nullptr;  ///< a key of m_names; null: an empty slot
    SColumn* column = nullptr;
  };
  std::vector<SNameSlot> m_nameSlots;
  bool m_nameSlotsStale = true;
  SColumn* FindColumnName(const char* name, size_t length);
  /// What a value is scanned into before it replaces a column's value, which it then holds:
  /// its buffer is scanned into again, so a column set line after line allocates nothing.
  KX_VARBIND_T m_scanScratch{};  ///< only its value is used
  std::map<int, SColumn> m_columns;
  /// A column whose write flag is set, for the writer's every row, with the beginning of its
  /// lines (linePrefix) also kept zero-padded to a fixed size, so that it is copied in one go.
  struct SWrittenColumn {
    static constexpr size_t kPaddedPrefix = 32;
    const SColumn* column = nullptr;
    bool padded = false;  ///< linePrefix fits `prefix`
    char prefix[kPaddedPrefix] = {};
  };
  /// The written columns in column order; made again from m_columns on the first write after a
  /// column was added or its flag, format or line beginning changed.
  std::vector<SWrittenColumn> m_writtenColumns;
  bool m_writtenColumnsStale = true;
  IConfigurator* m_child = nullptr;
  /// m_child is a CConfigurator of exactly this class, whose lines go to the save's text
  /// (see writer.cc).
  bool m_childIsTable = false;
  CConfiguratorList* m_childList = nullptr;
  KX_OBJID_T m_workOid{};
  std::list<SEntry> m_entries;
  std::list<SEntry> m_spareEntries;  ///< cleared entries, bindings kept, for Store to use again
  int m_requestedIndex = 0;
  int m_searchStart = 0;
  std::string m_owner;
  bool m_ownerGiven = false;  ///< "owner=" was typed, possibly with an empty text
  bool m_persistent = false;
  int m_ownerPushes = 0;
  bool m_ownerPushed = false;
  /// Descriptor texts made by Register (the descriptor points into them).
  char* m_syntaxText = nullptr;
  char** m_propertyTexts = nullptr;
  /// How many names are kept: a walk holds three and reads its rows with a fourth; a few more
  /// cover nesting.
  static constexpr int kKeptNames = 6;
  /// Names kept from one MIB access to the next (see TakeName), so that an access does not
  /// allocate one; the first m_spareNameCount are in use.
  KX_OBJID_T m_spareNames[kKeptNames] = {};
  int m_spareNameCount = 0;
};

/// Groups configurators and forwards to every member, in ascending address order. Members are
/// not owned and must outlive the list (or be removed first).
class KORVAX_EXPORT CConfiguratorList : public IConfigurator {
 public:
  CConfiguratorList() = default;
  ~CConfiguratorList() override;

  /// Adds a member; adding a member twice changes nothing.
  void Add(IConfigurator& configurator);
  /// Removes a member; removing a non-member changes nothing.
  void Remove(IConfigurator& configurator);

  bool Register() override;  ///< nothing; false
  /// Members in order until one fails; false if one did.
  bool WritePrimitiveState(FILE* file) override;
  void AddChild(IConfigurator& child, int sizeColumn) override;             // nothing
  void AddIntCol(int column, const char* name, const char* help) override;  ///< nothing
  void AddUnsCol(int column, const char* name, const char* help) override;  ///< nothing
  void AddStrCol(int column, const char* name, const char* help) override;  ///< nothing
  void AddAlias(const char* name, const char* alias) override;              // nothing
  void SetStrFmt(int column, EStrFmt fmt) override;                         // nothing
  void AddEnum(int column, int value, const char* name) override;           // nothing
  void SetColWrite(int column, bool write) override;                        // nothing
  /// Members in order until one fails; false if one did.
  bool SetupEntries() override;
  void ClearEntries() override;
  /// Every member; false if one failed.
  bool ClearEntries(const char* owner) override;
  /// The first member's count (not a sum); 0 for an empty list.
  int NumEntries() const override;
  /// The first member's index length; 0 for an empty list.
  int IndexLength() const override;
  void SetIndexPrefix(unsigned* prefix, int n) override;
  /// Every member claims its entries; returns 0.
  int OnParentStore(int parentIndex) override;

 private:
  friend class CConfigurator;  // a parent's writer writes the members' rows into its own text
  std::set<IConfigurator*> m_members;
};

}  // namespace korvax

#endif  // KORVAX_CONFIGURATOR_H_
