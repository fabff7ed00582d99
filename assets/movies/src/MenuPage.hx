/**
	What one menu page shows, read from the eight arguments of `root.quarn_set`.

	Plain logic without display code, so that it runs (and is tested) under `haxe --interp`.
	Every argument may come in as anything the player passes (a string, a number, null), so each
	is converted here and nothing the caller sends can break the page.
**/
class MenuPage {
	/** Rows a page shows at most: the framework never sends more, and the panel has room for no more. **/
	public static inline var MAX_ROWS = 10;

	public var title(default, null):String;

	/** False when the page has no search field (the search text came as null). **/
	public var hasSearch(default, null):Bool;

	public var searchLabel(default, null):String;
	public var searchText(default, null):String;

	/** The position and row count, or null when the counter text is not two counts and a slash. **/
	public var counter(default, null):Null<Counter>;

	public var rows(default, null):Array<MenuRow>;

	/** Index into `rows` of the highlighted row, -1 for none. **/
	public var highlighted(default, null):Int;

	/** The no-matches text, shown as the only row, or null when it is not shown. **/
	public var noMatches(default, null):Null<String>;

	/** The help text under the rows, as sent (line breaks and all); "" for none. **/
	public var description(default, null):String;

	function new() {}

	public static function read(title:Dynamic, search:Dynamic, counter:Dynamic, rows:Dynamic, highlighted:Dynamic, description:Dynamic,
			searchLabel:Dynamic, noMatches:Dynamic):MenuPage {
		var page = new MenuPage();
		page.title = text(title);
		page.hasSearch = search != null;
		page.searchText = text(search);
		page.searchLabel = text(searchLabel);
		page.counter = Counter.read(text(counter));
		page.rows = readRows(text(rows));
		page.highlighted = index(highlighted, page.rows.length);
		page.noMatches = page.hasSearch && page.rows.length == 0 ? text(noMatches) : null;
		page.description = text(description);
		return page;
	}

	/**
		The rows text: one line a row joined by LF, each the kind letter, TAB, the label, TAB, the
		detail. A missing field reads as empty; a TAB or CR left inside the detail becomes a space,
		as the sender does for the label and the detail. Lines past the tenth are dropped.
	**/
	public static function readRows(text:String):Array<MenuRow> {
		var rows = [];
		if (text == "")
			return rows;
		for (line in text.split("\n")) {
			if (rows.length == MAX_ROWS)
				break;
			var fields = line.split("\t");
			var label = fields.length > 1 ? fields[1] : "";
			var detail = fields.length > 2 ? fields.slice(2).join(" ") : "";
			rows.push(new MenuRow(kindOf(fields[0]), clean(label), clean(detail)));
		}
		return rows;
	}

	/** True when two argument lists are the same values (a page sent again unchanged). **/
	public static function sameArguments(a:Null<Array<Dynamic>>, b:Null<Array<Dynamic>>):Bool {
		if (a == null || b == null || a.length != b.length)
			return false;
		for (i in 0...a.length)
			if (a[i] != b[i])
				return false;
		return true;
	}

	/** A text argument: null reads as "", anything else as its string form. **/
	public static function text(value:Dynamic):String {
		return value == null ? "" : Std.string(value);
	}

	/** The highlighted row: a whole number naming one of `count` rows, else -1. **/
	public static function index(value:Dynamic, count:Int):Int {
		var n:Null<Int> = null;
		if (Std.isOfType(value, Int))
			n = value;
		else if (Std.isOfType(value, Float) && Math.isFinite(value) && Math.ffloor(value) == value && Math.abs(value) < 1e9)
			n = Std.int(value);
		else if (Std.isOfType(value, String))
			n = Counter.whole(value);
		return n != null && n >= 0 && n < count ? n : -1;
	}

	/** The kind letter: "0" checkbox off, "1" on, "s" submenu; "a" and anything unknown a plain action. **/
	public static function kindOf(letter:String):RowKind {
		return switch (letter) {
			case "0": CheckOff;
			case "1": CheckOn;
			case "s": Submenu;
			default: Action;
		}
	}

	static function clean(field:String):String {
		return field.split("\t").join(" ").split("\r").join(" ");
	}
}

enum RowKind {
	CheckOff;
	CheckOn;
	Action;
	Submenu;
}

class MenuRow {
	public var kind(default, null):RowKind;
	public var label(default, null):String;
	public var detail(default, null):String;

	public function new(kind, label, detail) {
		this.kind = kind;
		this.label = label;
		this.detail = detail;
	}
}
