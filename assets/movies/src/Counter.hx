/**
	The page counter: the position of the selected row, a slash and the row count ("3/12"; "0/0"
	for a page without rows). Plain logic, tested under `haxe --interp`.
**/
class Counter {
	/** Digits a count may have: a page never holds a billion rows, and more would overflow an Int. **/
	static inline var MAX_DIGITS = 9;

	public var position(default, null):Int;
	public var count(default, null):Int;

	function new(position, count) {
		this.position = position;
		this.count = count;
	}

	/** The text the counter shows. **/
	public function toString():String {
		return position + "/" + count;
	}

	/**
		Where the selected row sits in the whole list, from 0 (first) to 1 (last), or -1 when the
		list has fewer than two rows and there is nothing to scroll.
	**/
	public function fraction():Float {
		if (count < 2 || position < 1)
			return -1;
		return Math.min(position - 1, count - 1) / (count - 1);
	}

	/** Null unless the text is two counts joined by one slash. **/
	public static function read(text:String):Null<Counter> {
		var slash = text.indexOf("/");
		if (slash < 0)
			return null;
		var position = whole(text.substr(0, slash));
		var total = whole(text.substr(slash + 1));
		if (position == null || total == null)
			return null;
		return new Counter(position, total);
	}

	/** A count written in decimal digits only (no sign, no space), or null. **/
	public static function whole(text:String):Null<Int> {
		if (text.length == 0 || text.length > MAX_DIGITS)
			return null;
		var n = 0;
		for (i in 0...text.length) {
			var c = text.charCodeAt(i);
			if (c < "0".code || c > "9".code)
				return null;
			n = n * 10 + (c - "0".code);
		}
		return n;
	}
}
