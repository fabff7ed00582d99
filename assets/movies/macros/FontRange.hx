import haxe.macro.Context;
import haxe.macro.Expr;

/**
	Embeds a DejaVu font cut down to the characters a movie may show, sorted, as the character
	range of `@:font`: for the menu every character of the string files and the movie's own marks
	(`embed`), for the speech movie exactly the characters of its table (`embedTable`).

	Defines read: `quarn_font_dir` (the folder of the DejaVu files), `quarn_root` (the repository),
	`quarn_strings` (folders of string files under it, comma-separated; a missing one other than
	the first is skipped, so a string table can join by being added there) and `quarn_font_table`
	(the character table under it: one hexadecimal code point or first-last range a line, "#"
	comments, ascending).
**/
class FontRange {
	/**
		The movie's marks: printable ASCII (digits and the slash of the counter, and the names and
		search texts that are plain ASCII) and U+FFFD, which stands in for text that was not UTF-8.
	**/
	static var MARKS = [for (c in 0x20...0x7F) c].concat([0xFFFD]);

	/** Beyond U+FFFF a character has no place in the font's 16-bit code table. **/
	static inline var LAST_CODE = 0xFFFF;

	public static function embed(file:String):Array<Field> {
		var fontDir = required("quarn_font_dir");
		var range = rangeText(characters());
		Context.getLocalClass().get().meta.add(":font", [macro $v{fontDir + "/" + file}, macro $v{range}], Context.currentPos());
		return null;
	}

	public static function embedTable(file:String):Array<Field> {
		var fontDir = required("quarn_font_dir");
		var range = rangeText(tableCharacters());
		Context.getLocalClass().get().meta.add(":font", [macro $v{fontDir + "/" + file}, macro $v{range}], Context.currentPos());
		return null;
	}

	/** The characters of the table, which must ascend. **/
	static function tableCharacters():Array<Int> {
		var path = required("quarn_root") + "/" + required("quarn_font_table");
		if (!sys.FileSystem.exists(path))
			Context.error('no character table at $path', Context.currentPos());
		var codes = [];
		var line = ~/^([0-9A-Fa-f]{1,6})(-([0-9A-Fa-f]{1,6}))?$/;
		var number = 0;
		for (raw in sys.io.File.getContent(path).split("\n")) {
			number++;
			var text = StringTools.trim(raw.split("#")[0]);
			if (text == "")
				continue;
			if (!line.match(text))
				Context.error('$path:$number: not a code point or range: $text', Context.currentPos());
			var first = Std.parseInt("0x" + line.matched(1));
			var last = line.matched(3) == null ? first : Std.parseInt("0x" + line.matched(3));
			for (c in first...last + 1) {
				if (codes.length > 0 && c <= codes[codes.length - 1])
					Context.error('$path:$number: U+${StringTools.hex(c, 4)} is out of order', Context.currentPos());
				if (c > LAST_CODE)
					Context.error('$path:$number: U+${StringTools.hex(c)} cannot be held by an embedded font', Context.currentPos());
				codes.push(c);
			}
		}
		return codes;
	}

	/** The sorted characters of the string files and the marks. **/
	static function characters():Array<Int> {
		var seen = new Map<Int, Bool>();
		for (c in MARKS)
			seen.set(c, true);
		var root = required("quarn_root");
		var folders = required("quarn_strings").split(",");
		for (i in 0...folders.length) {
			var folder = root + "/" + folders[i];
			if (!sys.FileSystem.exists(folder)) {
				if (i == 0)
					Context.error('no string files in $folder', Context.currentPos());
				continue;
			}
			var names = sys.FileSystem.readDirectory(folder).filter(n -> StringTools.endsWith(n, ".toml"));
			names.sort(Reflect.compare);
			for (name in names)
				for (c in fileCharacters(sys.io.File.getContent(folder + "/" + name)))
					seen.set(c, true);
		}
		var codes = [for (c in seen.keys()) c];
		codes.sort((a, b) -> a - b);
		for (c in codes)
			if (c > LAST_CODE)
				Context.error('the string files hold U+${StringTools.hex(c)}, which an embedded font cannot hold', Context.currentPos());
		return codes;
	}

	/**
		The characters a string file can show: every character but the controls, and those its
		\uXXXX and \UXXXXXXXX escapes stand for.
	**/
	static function fileCharacters(text:String):Array<Int> {
		var codes = [];
		for (c in new haxe.iterators.StringIteratorUnicode(text))
			if (c >= 0x20 && !(c >= 0x7F && c < 0xA0))
				codes.push(c);
		var escape = ~/\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8})/;
		while (escape.match(text)) {
			var c = Std.parseInt("0x" + escape.matched(1).substr(1));
			if (c != null && c >= 0x20)
				codes.push(c);
			text = escape.matchedRight();
		}
		return codes;
	}

	/**
		The range text of `@:font`: characters, with runs of three or more written first-last. A
		"-" or "\" of its own would read as range syntax; the marks keep both inside the ASCII run.
	**/
	static function rangeText(codes:Array<Int>):String {
		var text = new StringBuf();
		var i = 0;
		while (i < codes.length) {
			var end = i;
			while (end + 1 < codes.length && codes[end + 1] == codes[end] + 1)
				end++;
			if (end - i >= 2) {
				text.addChar(codes[i]);
				text.addChar("-".code);
				text.addChar(codes[end]);
			} else {
				for (k in i...end + 1) {
					if (codes[k] == "-".code || codes[k] == "\\".code)
						Context.error("a lone - or \\ in the font range", Context.currentPos());
					text.addChar(codes[k]);
				}
			}
			i = end + 1;
		}
		return text.toString();
	}

	static function required(name:String):String {
		var value = Context.definedValue(name);
		if (value == null || value == "")
			Context.error('the build defines no $name', Context.currentPos());
		return value;
	}
}
