/**
	The frame text of `root.speech_frame`: one line a box joined by LF, each of 11 fields joined by
	TAB: kind ("b" bubble, "s" subtitle), x, y, scale (percent), alpha (percent), name colour
	(24-bit RGB in decimal), box width, box height (pixels at scale 100), name height, name, and
	the text with its lines joined by CR. The numbers are decimal integers.

	Plain logic, tested under `haxe --interp` on the frame texts the library's own tests write.
	The library is the only sender, so a frame that does not read is a fault worth seeing: it
	fails as a whole with an error id (the movie answers -1 and names it in `speech_error`)
	rather than showing part of itself. The ids: 1 the argument is not a text, 2 a line without
	11 fields, 3 a kind other than "b" or "s", 4 a number field that is not a decimal integer of
	32 bits, 5 more boxes than the movie has (10).
**/
class SpeechFrame {
	public static inline var MAX_BOXES = 10;
	public static inline var FIELDS = 11;

	public static inline var NOT_TEXT = 1;
	public static inline var BAD_FIELDS = 2;
	public static inline var BAD_KIND = 3;
	public static inline var BAD_NUMBER = 4;
	public static inline var TOO_MANY = 5;

	static var integer = ~/^-?[0-9]{1,10}$/;

	public var boxes:Array<SpeechBox> = [];

	/** 0 when the frame read, else the id of what did not. **/
	public var error = 0;

	function new() {}

	public static function read(value:Dynamic):SpeechFrame {
		var frame = new SpeechFrame();
		if (!Std.isOfType(value, String)) {
			frame.error = NOT_TEXT;
			return frame;
		}
		var text:String = value;
		if (text == "")
			return frame;
		var lines = text.split("\n");
		if (lines.length > MAX_BOXES) {
			frame.error = TOO_MANY;
			return frame;
		}
		for (line in lines) {
			var box = new SpeechBox();
			var error = readLine(line, box);
			if (error != 0) {
				frame.error = error;
				frame.boxes = [];
				return frame;
			}
			frame.boxes.push(box);
		}
		return frame;
	}

	static function readLine(line:String, box:SpeechBox):Int {
		var fields = line.split("\t");
		if (fields.length != FIELDS)
			return BAD_FIELDS;
		if (fields[0] != "b" && fields[0] != "s")
			return BAD_KIND;
		var numbers = [];
		for (i in 1...9) {
			var value = number(fields[i]);
			if (value == null)
				return BAD_NUMBER;
			numbers.push(value);
		}
		box.bubble = fields[0] == "b";
		box.x = numbers[0];
		box.y = numbers[1];
		box.scale = clamp(numbers[2], 25, 400);
		box.alpha = clamp(numbers[3], 0, 100);
		box.colour = numbers[4] & 0xFFFFFF;
		box.width = clamp(numbers[5], 0, 100000);
		box.height = clamp(numbers[6], 0, 100000);
		box.nameHeight = clamp(numbers[7], 0, 100000);
		box.name = fields[9];
		box.lines = fields[10].split("\r");
		return 0;
	}

	/** A decimal integer of 32 bits; null for anything else (a sign alone, spaces, hex, 2^31). **/
	public static function number(text:String):Null<Int> {
		if (!integer.match(text))
			return null;
		var value = Std.parseFloat(text);
		if (value < -2147483648.0 || value > 2147483647.0)
			return null;
		return Std.int(value);
	}

	static function clamp(value:Int, low:Int, high:Int):Int {
		return value < low ? low : (value > high ? high : value);
	}
}

/** One box of a frame, as read. **/
class SpeechBox {
	public var bubble = true;
	public var x = 0;
	public var y = 0;
	public var scale = 100;
	public var alpha = 100;
	public var colour = 0;
	public var width = 0;
	public var height = 0;
	public var nameHeight = 0;
	public var name = "";
	public var lines:Array<String> = [];

	public function new() {}

	/** The form the golden file writes a box in: the numbers, then the name and the lines. **/
	public function describe():String {
		var numbers = [x, y, scale, alpha, colour, width, height, nameHeight].join(" ");
		return (bubble ? "b " : "s ") + numbers + ' "' + name + '" "' + lines.join("|") + '"';
	}
}
