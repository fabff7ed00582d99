/**
	The pictures of `root.quarn_images`: one line a picture joined by LF, each the url, TAB, x,
	TAB, y, TAB, width, TAB, height, the numbers in stage pixels ("100", "0.5", "-2.5e3").

	Plain logic, tested under `haxe --interp`. A line that does not read is skipped on its own, so
	one bad entry never costs the others: fewer than five fields, a number that is not a finite
	decimal, a size that is not positive, or an empty url. The four numbers are the last four
	fields, so a TAB left inside a url (the sender turns TAB, LF and CR in urls into spaces) keeps
	the url whole, with a space in its place as the sender would have put.
**/
class ImageList {
	static var number = ~/^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$/;

	public static function read(value:Dynamic):Array<ImagePlacement> {
		var pictures = [];
		var text = MenuPage.text(value);
		if (text == "")
			return pictures;
		for (line in text.split("\n")) {
			var picture = readLine(line);
			if (picture != null)
				pictures.push(picture);
		}
		return pictures;
	}

	public static function readLine(line:String):Null<ImagePlacement> {
		var fields = line.split("\t");
		if (fields.length < 5)
			return null;
		var n = fields.length;
		var url = fields.slice(0, n - 4).join(" ").split("\r").join(" ");
		var x = decimal(fields[n - 4]);
		var y = decimal(fields[n - 3]);
		var width = decimal(fields[n - 2]);
		var height = decimal(fields[n - 1]);
		if (url == "" || x == null || y == null || width == null || height == null)
			return null;
		if (!(width > 0) || !(height > 0))
			return null;
		return new ImagePlacement(url, x, y, width, height);
	}

	/** A finite number in plain or exponent decimal form; null for anything else (NaN, inf, hex, space). **/
	public static function decimal(text:String):Null<Float> {
		// A trailing CR (a line of a CR LF text) is not part of the number.
		if (StringTools.endsWith(text, "\r"))
			text = text.substr(0, text.length - 1);
		if (!number.match(text))
			return null;
		var value = Std.parseFloat(text);
		return Math.isFinite(value) ? value : null;
	}

	/**
		Which shown picture each new one can take over, so that a picture that stays is not loaded
		again: for each entry of `next`, the index into `shown` of an unclaimed picture of the same
		url (the first such), else -1.
	**/
	public static function reuse(shown:Array<String>, next:Array<ImagePlacement>):Array<Int> {
		var claimed = [for (_ in shown) false];
		var result = [];
		for (picture in next) {
			var found = -1;
			for (i in 0...shown.length) {
				if (!claimed[i] && shown[i] == picture.url) {
					found = i;
					break;
				}
			}
			if (found >= 0)
				claimed[found] = true;
			result.push(found);
		}
		return result;
	}
}

class ImagePlacement {
	public var url(default, null):String;
	public var x(default, null):Float;
	public var y(default, null):Float;
	public var width(default, null):Float;
	public var height(default, null):Float;

	public function new(url, x, y, width, height) {
		this.url = url;
		this.x = x;
		this.y = y;
		this.width = width;
		this.height = height;
	}
}
